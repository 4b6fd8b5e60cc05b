// Event-list worker: one pass of a small automaton over a channel's viewer codes, in a parked
// thread that each exec() wakes for one more search.
#include "ui/viewer/viewereventlistfactory.h"

#include "acquisition/TAcquisition.h"
#include "board/board.h"
#include "board/process.h"
#include "core/filehdr.h"
#include "core/fileio.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/sysserv.h"
#include "ui/frame/homeview.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kLevelMirror = 1048512;  // stored level L to sample code
constexpr uint32_t kHysteresis = 8190;      // 1/32 of the full span
// findEvents skips every sample word at or above this value, leaving the state and count
// unchanged.
constexpr uint32_t kInvalidWord = 0x40000000;
// saveToFile converts a code to a level as span / kSpanCodes * (kCentreCode - code), so a larger
// code is a lower level.
constexpr double kCentreCode = 524256.0;
constexpr double kSpanCodes = 262080.0;
// Message numbers passed to HomeView::screenMessage together with the file name.
constexpr int kMessageSaved = 14;
constexpr int kMessageWriteFailed = 19;

// Channels 0-3 only; a null result makes findEvents return an empty list.
uint32_t* sourceBuffer(int16_t source)
{
    switch (source) {
    case 0:
        return TAcquisition::Voie1Normalisee;
    case 1:
        return TAcquisition::Voie2Normalisee;
    case 2:
        return TAcquisition::Voie3Normalisee;
    case 3:
        return TAcquisition::Voie4Normalisee;
    default:
        return nullptr;
    }
}

bool writeWhole(int fd, const QByteArray& bytes)
{
    // true means the whole array was written; saveToFile treats false as a failed save.
    return writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void showMessage(int code, const QString& name)
{
    // Without a home view no message is shown.
    if (po_g_homeView)
        po_g_homeView->screenMessage(code, name.toUtf8().constData());
}

} // namespace

ViewerEventListFactory::ViewerEventListFactory(QObject* parent) : QThread(parent) {}

ViewerEventListFactory::~ViewerEventListFactory()
{
    {
        QMutexLocker lock(&mutex_);
        // stop_ is set and the thread woken under the mutex, so run's wait loop sees it. The wait
        // for the thread comes after the lock is released, since run must take the mutex again in
        // order to leave; a search already under way finishes first.
        stop_ = true;
        wake_.wakeAll();
    }
    wait();
}

void ViewerEventListFactory::setFilterParams(database* setup)
{
    QMutexLocker lock(&mutex_);
    source_ = setup->eventSource;
    // Types 1-4 are searched; findEvents treats any other as an empty search.
    type_ = static_cast<uint16_t>(setup->eventType);
    // A recalled setup may hold any duration; 0 would never count down.
    duration_ = setup->eventDuration < 1 ? 1u : static_cast<uint32_t>(setup->eventDuration);
    // Outside 0..3 no buffer: a previous channel's list would name the wrong channel.
    buffer_ = sourceBuffer(source_);
    // The stored levels are mirrored into codes, so level 0 becomes code 1048512.
    codeA_ = kLevelMirror - static_cast<uint32_t>(setup->eventLevel1);
    codeB_ = kLevelMirror - static_cast<uint32_t>(setup->eventLevel2);
    // Only type 4 uses two levels, ordered so that codeA_ >= codeB_; the other types use one level
    // for both sides.
    if (type_ != 4)
        codeB_ = codeA_;
    else if (codeA_ < codeB_)
        std::swap(codeA_, codeB_);
    // The band runs from codeA_ - 8190 to codeB_ + 8190. A sample must leave the band on the far
    // side before a crossing can count, which keeps noise at the level from starting a run.
    codeAMinusHyst_ = codeA_ - kHysteresis;
    codeBPlusHyst_ = codeB_ + kHysteresis;
    // state_ returns to idle only here; a search otherwise continues from the state the previous
    // search left.
    state_ = 1;
}

void ViewerEventListFactory::init(QString fileName)
{
    TFileHeader header;
    uint32_t start = 0;
    bool dated = false;
    // The header is read without the mutex, and only the results are stored under it. An
    // unreadable header or date leaves startTime_ at its previous value.
    if (ReadFileHeader(QFile::encodeName(fileName).toStdString(), header) == 0) {
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(header.dateText, 19),
                                                     QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
        if (date.isValid()) {
            start = static_cast<uint32_t>(date.toSecsSinceEpoch());
            dated = true;
        }
    }
    QMutexLocker lock(&mutex_);
    fileName_ = fileName;
    if (dated)
        startTime_ = start;
}

void ViewerEventListFactory::exec()
{
    QMutexLocker lock(&mutex_);
    // getEventList now blocks until the search that this call asks for has finished.
    listReady_ = false;
    // The first call starts the thread; later calls wake the parked thread for one more search.
    if (!isRunning()) {
        start(QThread::LowPriority);
    } else {
        restart_ = true;
        wake_.wakeAll();
    }
}

void ViewerEventListFactory::run()
{
    // The mutex is held through each search, so setFilterParams, init, getEventList and saveToFile
    // wait until the search ends.
    QMutexLocker lock(&mutex_);
    while (!stop_) {
        // Requests made before this search took the mutex are all served by it.
        restart_ = false;
        eventList_.clear();
        findEvents();
        listReady_ = true;
        listReadyCondition_.wakeAll();
        lock.unlock();
        // Emitted without the mutex: a receiver connected directly that calls getEventList would
        // otherwise block on the non-recursive mutex.
        emit eventListCreatedSignal();
        lock.relock();
        while (!restart_ && !stop_)
            wake_.wait(&mutex_);
    }
}

void ViewerEventListFactory::getEventList(QStringList& list)
{
    QMutexLocker lock(&mutex_);
    while (!listReady_)
        listReadyCondition_.wait(&mutex_);
    // Appends to the caller's list, so entries it already holds remain.
    list << eventList_;
}

void ViewerEventListFactory::clear()
{
    {
        QMutexLocker lock(&mutex_);
        eventList_.clear();
        // Marked ready so that anyone waiting in getEventList returns with an empty list.
        listReady_ = true;
        listReadyCondition_.wakeAll();
    }
    emit eventListCreatedSignal();
}

void ViewerEventListFactory::findEvents()
{
    if (!buffer_ || type_ < 1 || type_ > 4)
        return;
    uint32_t count = 0;
    // Entering a counting state loads the count and counts the entering sample.
    const auto enterCounting = [this, &count](uint16_t state, uint32_t index) {
        state_ = state;
        count = duration_;
        if (--count == 0) {
            addEventToList(index - duration_);
            state_ = 1;
        }
    };
    for (uint32_t i = 0; i < TAcquisition::kNormalisedSamples; ++i) {
        const uint32_t x = buffer_[i];
        if (x >= kInvalidWord)
            continue;
        switch (state_) {
        case 1:
            // States: 1 idle, 9 armed to go below codeB_, 10 armed to go above codeA_, 11 armed
            // for either, 12 and 13 type 4 outside the band, 14 and 15 counting a run beyond
            // codeB_ or codeA_.
            switch (type_) {
            case 1:
                if (x < codeAMinusHyst_)
                    state_ = 10;
                break;
            case 2:
                if (x > codeBPlusHyst_)
                    state_ = 9;
                break;
            case 3:
                if (x < codeAMinusHyst_)
                    state_ = 10;
                else if (x > codeBPlusHyst_)
                    state_ = 9;
                break;
            default:
                // Type 4 arms according to where the sample lies among the two band edges: above
                // both, between them, or below both.
                if (x > codeBPlusHyst_ && x >= codeAMinusHyst_)
                    state_ = 12;
                else if (x > codeBPlusHyst_ && x < codeAMinusHyst_)
                    state_ = 11;
                else if (x <= codeBPlusHyst_ && x < codeAMinusHyst_)
                    state_ = 13;
                break;
            }
            break;
        case 9:
            if (x < codeB_)
                enterCounting(14, i);
            break;
        case 10:
            if (x > codeA_)
                enterCounting(15, i);
            break;
        case 11:
            if (x < codeB_)
                enterCounting(14, i);
            else if (x > codeA_)
                enterCounting(15, i);
            break;
        case 12:
            if (x < codeB_)
                enterCounting(14, i);
            else if (x < codeAMinusHyst_)
                state_ = 11;
            break;
        case 13:
            if (x > codeA_)
                enterCounting(15, i);
            else if (x > codeBPlusHyst_)
                state_ = 11;
            break;
        case 14:
            // A sample beyond the level counts down; one back outside the band returns to idle;
            // one inside the band restarts the run at the full duration.
            if (x < codeB_) {
                if (--count == 0) {
                    addEventToList(i - duration_);
                    state_ = 1;
                }
            } else if (x >= codeBPlusHyst_) {
                state_ = 1;
            } else {
                count = duration_;
            }
            break;
        case 15:
            if (x > codeA_) {
                if (--count == 0) {
                    addEventToList(i - duration_);
                    state_ = 1;
                }
            } else if (x <= codeAMinusHyst_) {
                state_ = 1;
            } else {
                count = duration_;
            }
            break;
        default:
            break;
        }
    }
}

void ViewerEventListFactory::addEventToList(unsigned long index)
{
    // At most 200 events are kept; later ones are dropped without notice.
    if (eventList_.size() > 199)
        return;
    // Five samples per second: index 12 is startTime_ + 2 s, and the digit after the point is (12
    // % 5) * 2 = 4. The text after '|' is the index, which saveToFile strips.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(startTime_) + static_cast<qint64>(index / 5));
    eventList_ << at.toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss.")) + QString::number((index % 5) * 2)
            + QLatin1Char('|') + QString::number(index);
}

bool ViewerEventListFactory::saveToFile()
{
    // The mutex is held through the whole save, so no search can change the list or the parameters
    // meanwhile.
    QMutexLocker lock(&mutex_);
    const TSetupLinks& links = setupLinks();
    // Any source other than 1-3 takes channel 1's acquisition for the level text. Without an
    // acquisition, k stays 0 and every level prints as 0 with no unit.
    TAcquisition* trace = source_ == 1 ? links.acqCh2 : source_ == 2 ? links.acqCh3 : source_ == 3 ? links.acqCh4 : links.acqCh1;
    double k = 0.0;
    QString unit;
    if (trace) {
        double span = 0.0;
        trace->GetMMRange(&span, nullptr, nullptr);
        k = span / kSpanCodes;
        unit = GetVerticalUnit(trace, trace->meterScale, true);
    }
    const auto level = [k, &unit](uint32_t code) {
        return QString::asprintf("%f", k * (kCentreCode - static_cast<double>(code))) + unit;
    };
    QString description = QStringLiteral("CH") + QString::number(source_ + 1);
    switch (type_) {
    case 1:
        description += QStringLiteral(" < ") + level(codeA_);
        break;
    case 2:
        description += QStringLiteral(" > ") + level(codeA_);
        break;
    case 3:
        description += QStringLiteral(" < ") + level(codeA_) + QStringLiteral(" or  > ") + level(codeA_);
        break;
    case 4:
        description += QStringLiteral(" < ") + level(codeA_) + QStringLiteral(" or  > ") + level(codeB_);
        break;
    default:
        // An unknown type returns false without any message, the same value as a successful save.
        return false;
    }

    // Never through a link out of the user's folders.
    const std::string dir = userFolderToWrite(userKindFolder("logger-events"));
    if (dir.empty()) {
        showMessage(kMessageWriteFailed, fileName_);
        // Every failure shows the write-failed message and returns true; only a saved list returns
        // false.
        return true;
    }
    const int dot = fileName_.lastIndexOf(QLatin1Char('.'));
    // "rec.dat" gives the base "rec", and a name without a dot is kept whole.
    const QString base = dot < 0 ? fileName_ : fileName_.left(dot);

    // Written under a temporary name and published whole under the first free name: never a
    // partial list that looks saved, never an existing file replaced.
    QString name = base + QStringLiteral(".txt");
    TAtomicFile file(dir + "/" + QFile::encodeName(name).toStdString(), true);
    const int fd = file.fd();
    if (fd < 0) {
        showMessage(kMessageWriteFailed, name);
        return true;
    }

    // failed latches, so no write is attempted after the first one fails.
    bool failed = WriteFileHeader(fd, kFileTypeText, "", -1) != 0;
    QString text = QStringLiteral("\r\nEvents detected in file: ") + fileName_ + QStringLiteral("\r\n\r\nEvent type: ")
        + description + QStringLiteral("\r\n\r\n#       Time\r\n");
    failed = failed || !writeWhole(fd, text.toUtf8());
    int number = 1;
    for (const QString& entry : eventList_) {
        if (failed)
            break;
        // The event number is padded to 8 characters, followed by the entry up to its last '|',
        // which drops the sample index.
        const QString line = QString::number(number++).leftJustified(8) + entry.left(entry.lastIndexOf(QLatin1Char('|')))
            + QStringLiteral("\r\n");
        failed = !writeWhole(fd, line.toUtf8());
    }
    for (unsigned next = 1; !failed; ++next) {
        if (file.commit())
            break;
        // Only EEXIST tries another name; if "rec.txt" and "rec_1.txt" exist, the list is saved as
        // "rec_2.txt".
        if ((failed = errno != EEXIST))
            break;
        name = base + QLatin1Char('_') + QString::number(next) + QStringLiteral(".txt");
        file.retarget(dir + "/" + QFile::encodeName(name).toStdString());
    }
    if (failed) {
        showMessage(kMessageWriteFailed, name);
        return true;
    }
    showMessage(kMessageSaved, name);
    pauseMs(100);
    return false;
}
