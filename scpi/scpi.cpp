// The SCPI interpreter: one thread reads the remote input, matches headers, decodes parameters,
// runs the handler and hands its requests to the controller one at a time.
#include "scpi/scpi.h"

#include "board/board.h"
#include "board/lock.h"
#include "board/settings.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/startuphold.h"
#include "scpi/Arbre.h"
#include "scpi/header.h"
#include "scpi/help.h"
#include "scpi/io.h"
#include "scpi/lex.h"
#include "scpi/memdat.h"
#include "scpi/mmem.h"
#include "scpi/params.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

pthread_mutex_t o_g_synchroScpiMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t o_g_synchroScpiCond = PTHREAD_COND_INITIALIZER;

namespace {

// ---- hand-off state, guarded by o_g_synchroScpiMutex ----------------------------------------
// Each posted request gets a sequence number and each release frees the oldest request not yet
// released; the wait ends only when its own number is reached, so spurious wake-ups and stray
// releases cannot end it early, and the late release of a request whose wait ran out is not
// taken for the release of a later one.
uint32_t g_postedSequence = 0;
uint32_t g_releasedSequence = 0;
// Requests up to this one have had their wait ended early (scpiEndReleaseWaits).
uint32_t g_endedSequence = 0;
int g_releaseCalls = 0;
// Interpreter threads running, and the request that they end (stopScpiInterpreter).
int g_interpretersRunning = 0;
std::atomic<bool> g_stopRequested{false};
pthread_cond_t g_interpreterEndedCond = PTHREAD_COND_INITIALIZER;
// Whether an interpreter waits at the start-up's hold.
std::atomic<bool> g_waitingForStartup{false};

constexpr int kBoxFullRetryMs = 10;
// The interpreter's turns on the processor, short: it works a few microseconds a message once
// its session's reader wakes it. With the default turn the scheduler often ran a thread that had
// run longer first, on one host the client that sent the message, which found no reply yet and
// slept again: two more switches in the query's round trip.
constexpr int kInterpreterSliceUs = 300;

bool releasedLocked(uint32_t mine)
{
    return static_cast<int32_t>(g_releasedSequence - mine) >= 0;
}

// ---- interpreter state: static, nothing is allocated per message ----------------------------
enum : int16_t {
    kIdle = 0,        // start of a unit
    kAfterColon = 1,
    kMnemonic = 2,
    kQuery = 3,
    kSet = 4,
    kParameters = 5,
    kExecute = 6,
    kAfterSemicolon = 7,
};

// Never a real punctuation: set before each read, so a failure never judges a stale one.
constexpr uint8_t kNoPunct = 1;

int16_t etat = kIdle;
lex lexeme;
indic ind;
TScpiParamArea mass;
pipe_dial messages[kScpiMaxRequests];
int16_t messageCount = 0;
const node* currentNode = nullptr;
const entry* currentEntry = nullptr;
uint8_t terminator = 0;
int16_t rememberedLevel = 0;
const pipe_dial kClearDeviceError{REQ_SET_PARAM, param::deviceError, 0, 0, 0.0f, 0};

// A common command after ";" is looked up at the root; the path of the unit before it is kept
// here and restored for the unit after it.
bool detour = false;
const node* detourNode = nullptr;
int16_t detourLevel = 0;
indic detourInd;

std::atomic<const node*> g_rootOverride{nullptr};

const node* root()
{
    const node* n = g_rootOverride.load();
    return n ? n : tree();
}

bool isLineEnd(uint8_t c)
{
    return c == '\n' || c == '\r';
}

int nextToken()
{
    lexeme.punct = kNoPunct;
    return lexic(&lexeme);
}

// The look-ahead left by a blank run.
uint8_t pendingChar()
{
    return lexeme.pendingFlag ? lexeme.nextChar : 0;
}

// Messages ended: a message served within another ends when this moves (the ones served within
// it in turn put it back).
uint64_t messagesEnded = 0;
// The reading group of the message in hand, and the last one given out.
uint64_t readingGroup = 1;
uint64_t readingGroups = 1;

// The start of a unit at the root.
void resetUnit()
{
    scpi_init(&ind, 0);
    currentNode = root();
    currentEntry = nullptr;
    rememberedLevel = 0;
    lexeme.pendingFlag = 0;
    detour = false;
    etat = kIdle;
}

void enterIdle()
{
    resetUnit();
    scpiEndOfMessage();
    ++messagesEnded;
    scpiNewReadingGroup();
}

// Queues e, discards the rest of the line unless its end has been read, and starts again.
// lexeme.punct is 0 only when the last token read was the line end (or a word standing just
// before it, whose look-ahead is dropped on entering the idle state).
void fail(int e, bool discard = true)
{
    // A message given up with its session ends where it was cut: the error is the cut's.
    if (scpiMessageAbandoned()) {
        enterIdle();
        return;
    }
    error(e);
    if (discard && lexeme.punct != 0)
        skip(&lexeme);
    enterIdle();
}

void postRequests()
{
    int count = messageCount;
    if (count < 0)
        count = 0;
    if (count > kScpiMaxRequests)
        count = kScpiMaxRequests;
    // What the queries after a setting read is the changed instrument.
    if (count > 0)
        scpiNewReadingGroup();
    for (int i = 0; i < count; ++i) {
        // A request not released in time ends the command: the ones after it are not posted.
        if (!scpi_SemV(&messages[i])) {
            error(kErrDeviceSpecific);
            return;
        }
    }

    switch (ind.postAction) {
    case 10: {
        const int deviceError = data.deviceError;
        if (deviceError != 0) {
            // Any sender can write the parameter: keep the error number inside the table.
            error(deviceError >= 1 && deviceError <= 37 ? deviceError : kErrExecution);
            pipe_dial clear = kClearDeviceError;
            if (!scpi_SemV(&clear))
                error(kErrDeviceSpecific);
        }
        break;
    }
    case 11:
        memesr(1, kEsrOperationComplete, 1);
        break;
    case 12:
        PutMessage("1\n\r", 3);
        break;
    case kPostActionHardcopy: {
        const int result = waitHardcopies(o_g_hardcopyBefore, scpiReleaseTimeoutMs());
        if (result == 23)
            error(kErrFileName);
        else if (result != 0)
            error(kErrExecution);
        break;
    }
    default:
        break;
    }
}

void stateIdle()
{
    const int token = nextToken();
    switch (token) {
    case kTokPunct:
        if (lexeme.punct == 0)
            enterIdle();  // an empty unit ends the message like any other
        else if (lexeme.punct == ':')
            etat = kAfterColon;
        else if (lexeme.punct != ' ')
            fail(kErrInvalidCharacter);
        break;
    case kTokInteger:
    case kTokReal:
        fail(kErrNumericNotAllowed);
        break;
    case kTokWord:
        etat = kMnemonic;
        break;
    default:
        fail(lexeme.failure);
        break;
    }
}

void stateAfterColon()
{
    const int token = nextToken();
    switch (token) {
    case kTokWord:
        etat = kMnemonic;
        break;
    case kTokPunct:
        fail(kErrInvalidCharacter);
        break;
    case kTokInteger:
    case kTokReal:
        fail(kErrNumericNotAllowed);
        break;
    default:
        fail(lexeme.failure);
        break;
    }
}

void stateMnemonic()
{
    explode(&lexeme, &ind);
    currentEntry = search(currentNode, lexeme.text, &ind);
    if (!currentEntry) {
        fail(kErrUndefinedHeader);
        return;
    }
    const int token = nextToken();
    if (token == kTokFailure) {
        fail(lexeme.failure);
        return;
    }
    if (token != kTokPunct) {
        fail(kErrInvalidCharacter);
        return;
    }
    if (lexeme.punct == ':') {
        if (!currentEntry->child) {
            fail(kErrInvalidSeparator);
            return;
        }
        rememberedLevel = ind.count;
        currentNode = currentEntry->child;
        etat = kAfterColon;
    } else if (lexeme.punct == '?') {
        if (currentEntry->queryAllowed)
            etat = kQuery;
        else
            fail(kErrInvalidCharacter);
    } else if (currentEntry->setAllowed) {
        etat = kSet;
    } else {
        fail(kErrInvalidCharacter);
    }
}

void stateQuery()
{
    ind.query = 1;
    const int token = nextToken();
    switch (token) {
    case kTokPunct:
        if (lexeme.punct == ' ') {
            // Carriage return ends the input like line feed.
            const uint8_t next = pendingChar();
            if (!isLineEnd(next) && next != ';') {
                etat = kParameters;
            } else {
                nextToken();
                terminator = lexeme.punct;
                etat = kExecute;
            }
        } else if (lexeme.punct == 0 || lexeme.punct == ';') {
            terminator = lexeme.punct;
            etat = kExecute;
        } else {
            fail(kErrInvalidCharacter);
        }
        break;
    case kTokInteger:
    case kTokReal:
    case kTokWord:
        fail(kErrHeaderSeparator);
        break;
    default:
        fail(lexeme.failure);
        break;
    }
}

// The punctuation that followed the header is in hand.
void stateSet()
{
    for (;;) {
        const uint8_t p = lexeme.punct;
        if (p == ' ') {
            const uint8_t next = pendingChar();
            if (isLineEnd(next) || next == ';') {
                nextToken();
                continue;
            }
            etat = kParameters;
            return;
        }
        if (p == 0 || p == ';') {
            const char* letters = currentEntry->paramLetters;
            if (!letters || !*letters || letters[0] == 'j' || letters[0] == 'R' || letters[0] == '[') {
                terminator = p;
                etat = kExecute;
            } else {
                fail(kErrMissingParameter);
            }
            return;
        }
        fail(p == '"' ? kErrHeaderSeparator : kErrInvalidCharacter);
        return;
    }
}

void stateParameters()
{
    const char* letters = currentEntry->paramLetters;
    if (!letters || !*letters) {
        fail(kErrParameterNotAllowed);
        return;
    }
    lexeme.punct = kNoPunct;
    const int r = get_param(currentEntry, &ind, mass.bytes, &lexeme);
    if (r != 0) {
        fail(r);
        return;
    }
    terminator = lexeme.punct;
    etat = kExecute;
}

void stateExecute()
{
    // The unit of a message given up with its session ends at the cut, not at its line end.
    if (scpiMessageAbandoned()) {
        enterIdle();
        return;
    }
    if (!currentEntry->handler) {
        fail(kErrUndefinedHeader);
        return;
    }
    messageCount = 0;
    const int r = currentEntry->handler(&ind, mass.bytes, messages, &messageCount);
    if (r != 0) {
        fail(r, terminator == ';');
        return;
    }
    postRequests();
    if (terminator == 0) {
        enterIdle();
    } else if (terminator == ';') {
        if (detour) {
            detour = false;
            currentNode = detourNode;
            rememberedLevel = detourLevel;
            ind = detourInd;
        }
        etat = kAfterSemicolon;
    } else {
        fail(kErrInvalidSeparator);
    }
}

void stateAfterSemicolon()
{
    const int token = nextToken();
    switch (token) {
    case kTokPunct:
        if (lexeme.punct == ' ')
            break;
        if (lexeme.punct == ':') {
            scpi_init(&ind, 0);
            currentNode = root();
            rememberedLevel = 0;
            etat = kAfterColon;
        } else {
            // ";" just before the line end lands here too: -101, the line is already over.
            fail(kErrInvalidCharacter);
        }
        break;
    case kTokInteger:
    case kTokReal:
        fail(kErrNumericNotAllowed);
        break;
    case kTokWord:
        if (lexeme.text[0] == '*') {
            // Common commands anywhere: searched at the root, the path of the line kept.
            detour = true;
            detourNode = currentNode;
            detourLevel = rememberedLevel;
            detourInd = ind;
            scpi_init(&ind, 0);
            currentNode = root();
        } else {
            scpi_init(&ind, rememberedLevel);
        }
        etat = kMnemonic;
        break;
    default:
        fail(lexeme.failure);
        break;
    }
}

void step()
{
    switch (etat) {
    case kIdle:
        stateIdle();
        break;
    case kAfterColon:
        stateAfterColon();
        break;
    case kMnemonic:
        stateMnemonic();
        break;
    case kQuery:
        stateQuery();
        break;
    case kSet:
        stateSet();
        break;
    case kParameters:
        stateParameters();
        break;
    case kExecute:
        stateExecute();
        break;
    case kAfterSemicolon:
        stateAfterSemicolon();
        break;
    default:
        enterIdle();
        break;
    }
}

// Everything of the message being read that another message run in its middle would change.
struct TMessageState {
    int16_t etat;
    lex lexeme;
    indic ind;
    TScpiParamArea mass;
    pipe_dial messages[kScpiMaxRequests];
    int16_t messageCount;
    const node* currentNode;
    const entry* currentEntry;
    uint8_t terminator;
    int16_t rememberedLevel;
    bool detour;
    const node* detourNode;
    int16_t detourLevel;
    indic detourInd;
    TScpiTextArea text;
};

// Runs the whole message of another session that the input has bound, while the message in
// hand waits for its client inside a read; that message then goes on as it stood.
void serveOther()
{
    TMessageState saved{etat, lexeme, ind, mass, {}, messageCount, currentNode, currentEntry, terminator,
                        rememberedLevel, detour, detourNode, detourLevel, detourInd, {}};
    std::memcpy(saved.messages, messages, sizeof messages);
    scpiSaveTextArea(&saved.text);

    resetUnit();
    // The other message reads for itself; this one measures again after it, if need be.
    const uint64_t group = readingGroup;
    scpiNewReadingGroup();
    const uint64_t ended = messagesEnded;
    while (messagesEnded == ended && !g_stopRequested.load())
        step();
    // The message this one was served in has not ended: one served in its wait in turn must not
    // end it too, or it stops where it stood and its client's next bytes start a new message.
    messagesEnded = ended;
    readingGroup = group;

    etat = saved.etat;
    lexeme = saved.lexeme;
    ind = saved.ind;
    mass = saved.mass;
    std::memcpy(messages, saved.messages, sizeof messages);
    messageCount = saved.messageCount;
    currentNode = saved.currentNode;
    currentEntry = saved.currentEntry;
    terminator = saved.terminator;
    rememberedLevel = saved.rememberedLevel;
    detour = saved.detour;
    detourNode = saved.detourNode;
    detourLevel = saved.detourLevel;
    detourInd = saved.detourInd;
    scpiRestoreTextArea(saved.text);
}

} // namespace

uint64_t scpiReadingGroup()
{
    return readingGroup;
}

void scpiNewReadingGroup()
{
    readingGroup = ++readingGroups;
}

bool scpi_SemV(pipe_dial* request)
{
    // The interpreter's own identity: SCPI_id may not be written yet when this thread starts.
    request->senderId = senderValue(pthread_self());
    uint32_t mine;
    {
        TMutexLock lock(o_g_synchroScpiMutex);
        mine = ++g_postedSequence;
    }

    // A full box drops the record: post again until it is queued, never wait for a lost one.
    while (o_g_consMessageBox.send(request) == -1) {
        if (g_stopRequested.load())
            return false;
        pauseMs(kBoxFullRetryMs);
    }

    const timespec deadline = scpiDeadlineIn(scpiReleaseTimeoutMs());
    TMutexLock lock(o_g_synchroScpiMutex);
    bool released = releasedLocked(mine);
    while (!released && static_cast<int32_t>(g_endedSequence - mine) < 0 && !g_stopRequested.load()) {
        const bool expired =
            pthread_cond_clockwait(&o_g_synchroScpiCond, &o_g_synchroScpiMutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT;
        released = releasedLocked(mine);
        if (expired)
            break;
    }
    return released;
}

void scpi_SemP()
{
    TMutexLock lock(o_g_synchroScpiMutex);
    ++g_releaseCalls;
    // Nothing outstanding: a stray release must not free a later request.
    if (g_releasedSequence != g_postedSequence) {
        ++g_releasedSequence;
        pthread_cond_broadcast(&o_g_synchroScpiCond);
    }
}

void scpiEndReleaseWaits()
{
    TMutexLock lock(o_g_synchroScpiMutex);
    g_endedSequence = g_postedSequence;
    pthread_cond_broadcast(&o_g_synchroScpiCond);
}

int scpiReleaseTimeoutMs()
{
    return setting::scpiReleaseTimeoutMs.value();
}

void setScpiReleaseTimeoutMs(int milliseconds)
{
    setting::scpiReleaseTimeoutMs.set(milliseconds < 1 ? 1 : milliseconds);
}

void setScpiTree(const node* n)
{
    g_rootOverride.store(n);
}

int scpiReleaseCalls()
{
    TMutexLock lock(o_g_synchroScpiMutex);
    const int n = g_releaseCalls;
    return n;
}

bool scpiWaitingForStartup()
{
    return g_waitingForStartup.load();
}

void stopScpiInterpreter()
{
    {
        TMutexLock lock(o_g_synchroScpiMutex);
        // The program ends: no start-up is left to wait for, and the next interpreter is not held.
        endRemoteStartupHold();
        if (g_interpretersRunning == 0)
            return;
    }
    // First the input: it is still interrupted when the interpreter ends its last message.
    setScpiInputInterrupted(true);
    {
        TMutexLock lock(o_g_synchroScpiMutex);
        g_stopRequested = true;
        pthread_cond_broadcast(&o_g_synchroScpiCond);  // a wait for a release ends
        while (g_interpretersRunning > 0)
            pthread_cond_wait(&g_interpreterEndedCond, &o_g_synchroScpiMutex);
    }
    setScpiInputInterrupted(false);
    g_stopRequested = false;
}

void* scpi(void*)
{
    // The controller starts it without a name; tools and tests look for this one.
    pthread_setname_np(pthread_self(), "scpi");
    setThreadSlice(kInterpreterSliceUs);
    {
        TMutexLock lock(o_g_synchroScpiMutex);
        ++g_interpretersRunning;
    }
    meminit();
    memesr(1, kEsrPowerOn, 1);
    waitForRemoteStartup(g_stopRequested, &g_waitingForStartup);
    enterIdle();
    setScpiServeOther(serveOther);
    while (!g_stopRequested.load())
        step();
    setScpiServeOther(nullptr);
    // Its session is let go; requests still waiting for a release are forgotten, so that a
    // release meant for them cannot free a request of the next interpreter.
    enterIdle();
    TMutexLock lock(o_g_synchroScpiMutex);
    g_releasedSequence = g_postedSequence;
    --g_interpretersRunning;
    pthread_cond_broadcast(&g_interpreterEndedCond);
    return nullptr;
}
