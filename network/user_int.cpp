/*
 * Keeps the texts the screen composes for the remote client's web service in heap strings guarded
 * by one mutex. Each setter first builds UTF-8 bytes outside the lock, after fixed substitutions:
 * trigger signs become words, accented lower-case letters are folded, and unit signs become "u",
 * "{" or "}". It then moves the bytes in under the lock. Getters copy the texts out under the same
 * lock, and the meter and power getters turn an empty text into "+". Meter channels are limited to
 * 0..3 on both the set and the get side.
 */
#include "network/user_int.h"

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>
#include <mutex>

std::string& o_g_statusTrigger = *new std::string;
std::string& o_g_statusMisc1 = *new std::string;
std::string& o_g_statusMisc2 = *new std::string;
std::string& o_g_statusBattery = *new std::string;
std::string& o_g_statusWarning = *new std::string;
std::string& o_g_passfailCounter = *new std::string;
TMeterTexts& to_g_meterRange = *new TMeterTexts;
TMeterTexts& to_g_meterCoupling = *new TMeterTexts;
TMeterTexts& to_g_meterMainMeas = *new TMeterTexts;
TMeterTexts& to_g_meterAux1Meas = *new TMeterTexts;
TMeterTexts& to_g_meterAux2Meas = *new TMeterTexts;
std::string& o_g_activePower = *new std::string;
std::string& o_g_reactivePower = *new std::string;
std::string& o_g_apparentPower = *new std::string;
std::string& o_g_dpf = *new std::string;
std::string& o_g_aux1Meas = *new std::string;
std::string& o_g_aux2Meas = *new std::string;

namespace {

// Never destroyed, like the texts it guards.
std::mutex& cacheMutex()
{
    // A function-local static is created on first call, and that creation is thread-safe. A caller
    // in any translation unit therefore finds the mutex ready, whatever the order of static
    // initialization.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

const char* const kEmpty = "+";

const QChar kMicro(0x03BC);
const QChar kDegree(0x00B0);
// The ohm sign and the Greek capital omega look alike but are different code points; unitsReplaced
// maps both to "{".
const QChar kOhmSign(0x2126);
// The unit helpers write the Greek capital omega; the remote client knows only "{".
const QChar kOmega(0x03A9);
const QChar kEAcute(0x00E9);

// Any non-ASCII letter that survives the substitutions stays a multi-byte UTF-8 sequence.
std::string bytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The 30 lower-case accented letters the remote client cannot show, to their base letters.
QString folded(QString text)
{
    // The regular expression is compiled once. Testing against it first spares the ten replace
    // passes for the many texts without accents. Upper-case accented letters are not in the class
    // and pass unchanged.
    static const QRegularExpression* accented =
        new QRegularExpression(QString::fromUtf8("[àáâãäåčèéêëěìíîïñňòóôõöřšùúûüž]"));
    if (!text.contains(*accented))
        return text;
    struct Fold {
        const char* letters;
        char base;
    };
    static const Fold kFolds[] = {
        {"àáâãäå", 'a'}, {"č", 'c'},  {"èéêëě", 'e'}, {"ìíîï", 'i'}, {"ñň", 'n'},
        {"òóôõö", 'o'},  {"ř", 'r'},  {"š", 's'},     {"ùúûü", 'u'}, {"ž", 'z'},
    };
    for (const Fold& fold : kFolds) {
        // Decoding the UTF-8 literal makes each accented letter one QChar, so replace works letter
        // by letter. For example, "Déclenché" becomes "Declenche".
        for (const QChar letter : QString::fromUtf8(fold.letters))
            text.replace(letter, QLatin1Char(fold.base));
    }
    return text;
}

// For example, "10 µV" gives "10 uV", "1 kΩ" gives "1 k{", and "25 °C" gives "25 }C".
QString unitsReplaced(QString text)
{
    text.replace(kMicro, QLatin1Char('u'));
    text.replace(kOhmSign, QLatin1Char('{'));
    text.replace(kOmega, QLatin1Char('{'));
    text.replace(kDegree, QLatin1Char('}'));
    return text;
}

// Every item, the last included, is followed by one blank, so {"1 mV", "50 Hz"} gives "1 mV 50 Hz
// ". Unlike the status texts, these letters are not folded.
std::string joinedMisc(const QStringList& items)
{
    if (items.isEmpty())
        return kEmpty;
    std::string out;
    for (const QString& item : items) {
        out += bytes(unitsReplaced(item));
        out += ' ';
    }
    return out;
}

std::string orPlus(const std::string& text)
{
    return text.empty() ? std::string(kEmpty) : text;
}

// The range matches the four slots of TMeterTexts, and a negative int16_t is rejected.
bool validChannel(int16_t channel)
{
    return channel >= 0 && channel < 4;
}

} // namespace

void initPelanodeStatus()
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusTrigger = kEmpty;
    o_g_statusMisc1 = kEmpty;
    o_g_statusMisc2 = kEmpty;
    o_g_statusBattery = kEmpty;
    o_g_statusWarning = kEmpty;
}

// "-" must become "neg" before "," becomes "-". Otherwise the new field marks would turn into
// "neg" as well. For example, "CH1,+/-,DC" gives "CH1-pos/neg-DC" when tr leaves the words
// untranslated.
void setPelanodeTriggerStatus(QString text)
{
    std::string stored = kEmpty;
    if (!text.isEmpty()) {
        // The signs become words and the commas the client's field marks: no "+" (the empty
        // mark of a reply field) is left. The screen texts themselves hold no sign.
        text.replace(QLatin1Char('+'), QObject::tr("pos"));
        text.replace(QLatin1Char('-'), QObject::tr("neg"));
        text.replace(QLatin1Char(','), QLatin1Char('-'));
        stored = bytes(folded(text));
    }
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusTrigger = std::move(stored);
}

// This writes the same slot as setPelanodeTriggerStatus, so the later call wins. Signs are not
// replaced and letters are not folded here.
void setPelanodeLoggerStatus(QString text)
{
    std::string stored = text.isEmpty() ? std::string(kEmpty) : bytes(text);
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusTrigger = std::move(stored);
}

void setPelanodePassfailCounter(QString text)
{
    std::string stored = text.isEmpty() ? std::string(kEmpty) : bytes(text);
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_passfailCounter = std::move(stored);
}

void setPelanodeBattery(int16_t level)
{
    // The level is widened to int before std::abs, so -32768 stays in range. A negative level
    // means charging: -80 gives "Batterie: 80 % - en charge".
    QString text = QObject::tr("Batterie: ") + QString::number(std::abs(static_cast<int>(level))) + QStringLiteral(" %");
    if (level < 0)
        text += QStringLiteral(" - ") + QObject::tr("en charge");
    std::string stored = bytes(folded(text));
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusBattery = std::move(stored);
}

void setPelanodeWarning(QString text)
{
    std::string stored = text.isEmpty() ? std::string(kEmpty) : bytes(folded(text));
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusWarning = std::move(stored);
}

// Both lists are stored under one lock, so a reader never pairs misc1 from one call with misc2
// from another.
void setPelanodeMisc(QStringList misc1, QStringList misc2)
{
    std::string first = joinedMisc(misc1);
    std::string second = joinedMisc(misc2);
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_statusMisc1 = std::move(first);
    o_g_statusMisc2 = std::move(second);
}

// One lock gives a consistent snapshot of all six texts; unlike the meter and power getters,
// nothing is replaced by "+".
void getPelanodeStatus(std::string& trigger, std::string& misc1, std::string& misc2,
                       std::string& battery, std::string& warning, std::string& passfailCounter)
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    trigger = o_g_statusTrigger;
    misc1 = o_g_statusMisc1;
    misc2 = o_g_statusMisc2;
    battery = o_g_statusBattery;
    warning = o_g_statusWarning;
    passfailCounter = o_g_passfailCounter;
}

void initPelanodeMeterMeas()
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    for (int i = 0; i < 4; ++i) {
        to_g_meterRange[i] = kEmpty;
        to_g_meterCoupling[i] = kEmpty;
        to_g_meterMainMeas[i] = kEmpty;
        to_g_meterAux1Meas[i] = kEmpty;
        to_g_meterAux2Meas[i] = kEmpty;
    }
    o_g_activePower = kEmpty;
    o_g_reactivePower = kEmpty;
    o_g_apparentPower = kEmpty;
    o_g_dpf = kEmpty;
    o_g_aux1Meas = kEmpty;
    o_g_aux2Meas = kEmpty;
}

void setPelanodeMeterMeas(int16_t channel, QString range, QString coupling, QString mainMeas,
                          QString aux1, QString aux2)
{
    // An invalid channel returns before any conversion and without taking the lock.
    if (!validChannel(channel))
        return;
    // For example, the coupling "AC+DC" is stored as "AC%DC". Only range, main and aux texts get
    // the unit substitutions; the coupling gets none.
    coupling.replace(QLatin1Char('+'), QLatin1Char('%'));
    aux1.replace(kEAcute, QLatin1Char('e'));
    aux2.replace(kEAcute, QLatin1Char('e'));
    std::string rangeBytes = bytes(unitsReplaced(range));
    std::string couplingBytes = bytes(coupling);
    std::string mainBytes = bytes(unitsReplaced(mainMeas));
    std::string aux1Bytes = bytes(unitsReplaced(aux1));
    std::string aux2Bytes = bytes(unitsReplaced(aux2));
    std::lock_guard<std::mutex> lock(cacheMutex());
    to_g_meterRange[channel] = std::move(rangeBytes);
    to_g_meterCoupling[channel] = std::move(couplingBytes);
    to_g_meterMainMeas[channel] = std::move(mainBytes);
    to_g_meterAux1Meas[channel] = std::move(aux1Bytes);
    to_g_meterAux2Meas[channel] = std::move(aux2Bytes);
}

void getPelanodeMeterMeas(int16_t channel, std::string& range, std::string& coupling,
                          std::string& mainMeas, std::string& aux1, std::string& aux2)
{
    // All five outputs get "+" without the lock being taken, since no cache slot is read.
    if (!validChannel(channel)) {
        range = coupling = mainMeas = aux1 = aux2 = kEmpty;
        return;
    }
    std::lock_guard<std::mutex> lock(cacheMutex());
    range = orPlus(to_g_meterRange[channel]);
    coupling = orPlus(to_g_meterCoupling[channel]);
    mainMeas = orPlus(to_g_meterMainMeas[channel]);
    aux1 = orPlus(to_g_meterAux1Meas[channel]);
    aux2 = orPlus(to_g_meterAux2Meas[channel]);
}

void setPelanodePowerMeas(TPowerTexts texts)
{
    // The texts arrive by value, so the replacements change only this copy. Only µ is replaced
    // here, not Ω or °, unlike the meter texts.
    for (QString* text : {&texts.active, &texts.reactive, &texts.apparent, &texts.dpf, &texts.aux1, &texts.aux2})
        text->replace(kMicro, QLatin1Char('u'));
    texts.aux1.replace(kEAcute, QLatin1Char('e'));
    texts.aux2.replace(kEAcute, QLatin1Char('e'));
    TPowerBytes stored{bytes(texts.active), bytes(texts.reactive), bytes(texts.apparent),
                       bytes(texts.dpf),    bytes(texts.aux1),     bytes(texts.aux2)};
    std::lock_guard<std::mutex> lock(cacheMutex());
    o_g_activePower = std::move(stored.active);
    o_g_reactivePower = std::move(stored.reactive);
    o_g_apparentPower = std::move(stored.apparent);
    o_g_dpf = std::move(stored.dpf);
    o_g_aux1Meas = std::move(stored.aux1);
    o_g_aux2Meas = std::move(stored.aux2);
}

void getPelanodePowerMeas(TPowerBytes& texts)
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    texts.active = orPlus(o_g_activePower);
    texts.reactive = orPlus(o_g_reactivePower);
    texts.apparent = orPlus(o_g_apparentPower);
    texts.dpf = orPlus(o_g_dpf);
    texts.aux1 = orPlus(o_g_aux1Meas);
    texts.aux2 = orPlus(o_g_aux2Meas);
}
