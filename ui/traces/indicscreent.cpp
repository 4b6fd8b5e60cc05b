/*
 * Drives the scope's time overlay: manual vertical cursors, two automatic cursors, trigger-level
 * indicators for masked channels and a trigger-time mark. These are kept in step with setup
 * notices, and notices not handled here go to ViewerIndicScreen. On a screen refresh with cursor
 * state 3, the automatic cursors move onto points of one measurement record. That record is copied
 * from the shared results table under the measurement mutex. A group table keyed by identifier
 * decides whether real points are drawn or the cursors are parked.
 */
#include "ui/traces/indicscreent.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/measkernel.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "ui/traces/cursorautomatic.h"
#include "ui/traces/cursorvertical.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicatortriggert.h"
#include "ui/traces/indicatortriggerv.h"
#include "ui/traces/zoomareat.h"

#include <pthread.h>

#include <cmath>

namespace {

// Points where a missing validity bit parks the automatic cursors.
constexpr int32_t kParkedLevel = 655296;
constexpr int32_t kParkedTimeB = 100000;

// An identifier belongs to the first group whose inclusive first..last range holds it, and every
// requiredBits bit must be set in the record flags.
struct TGroup {
    unsigned short first;
    unsigned short last;
    int32_t requiredBits;
};

// Identifier groups and the validity bits each needs in the record.
const TGroup kGroups[] = {
    {0x10, 0x1F, 0x5C},        {0x20, 0x2F, 0x28C},       {0x30, 0x3F, 0x2124},
    {0x40, 0x4F, 0x2128},      {0x50, 0x7F, 0x2420},      {0x1000, 0x102F, 0x3},
    {0x1090, 0x10AF, 0x3},     {0x1030, 0x105F, 0xC},     {0x1060, 0x107F, 0x3000},
    {0x1080, 0x108F, 0x2000},  {0x10C0, 0x10CF, 0x1420},
};

// This scans in table order; an identifier outside every range yields null, and the caller then
// places nothing.
const TGroup* groupOf(unsigned short identifier)
{
    for (const TGroup& g : kGroups)
        if (identifier >= g.first && identifier <= g.last)
            return &g;
    return nullptr;
}

// Non-finite values become 0; others are clamped and truncated toward zero. For example, 3.9 gives
// 3, -3.9 gives -3 and 1e12 gives 2147483647.
int32_t codeOf(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Values above 0x7FFFFFFF are capped there, so the result never turns negative.
int32_t indexOf(uint32_t value)
{
    return static_cast<int32_t>(std::min<uint32_t>(value, 0x7FFFFFFF));
}

} // namespace

IndicScreenT::IndicScreenT(QQuickItem* parent, unsigned short channelMask, int x, int y, int width, int height)
    : ViewerIndicScreen(parent, channelMask, x, y, width, height)
{
    setCursor(1, new CursorVertical(0x8002, 500));
    setCursor(2, new CursorVertical(0x8004, 900));
    setCursor(5, new CursorAutomatic(0x2020, 350, 350));
    setCursor(6, new CursorAutomatic(0x2040, 650, 650));
    // Trigger-level indicators sit in slots 10..13; channel n is reached everywhere as 10 + n.
    for (unsigned short n = 0; n < 4; ++n)
        if (channelMask_ & (1u << n))
            setIndicator(10 + n, new IndicatorTriggerV(n));
    setIndicator(8, new IndicatorTriggerT);
    if (home_)
        homeConnections_.push_back(connect(home_.data(), &HomeView::screenRefreshSignal, this, &IndicScreenT::screenRefreshSlot));
}

IndicScreenT::~IndicScreenT()
{
}

void IndicScreenT::placeZeroLine(int channel)
{
    // Channel n reads parameter offsetCh1 + n.
    if (indicators_[channel])
        indicators_[channel]->setPositionFromSetup(setupValue(param::offsetCh1 + channel), 0);
}

void IndicScreenT::placeTriggerLevel(int channel)
{
    // The level is placed together with the same channel's offset, so offset changes must re-place
    // it too.
    if (indicators_[10 + channel])
        indicators_[10 + channel]->setPositionFromSetup(setupValue(param::trigLevelCh1 + channel),
                                                        setupValue(param::offsetCh1 + channel));
}

void IndicScreenT::setCouplingModel(int channel)
{
    if (indicators_[10 + channel])
        indicators_[10 + channel]->setModel(static_cast<short>(setupValue(param::trigCouplingCh1 + channel)));
}

void IndicScreenT::setVisibleIndics()
{
    for (int n = 0; n < 4; ++n) {
        if (indicators_[n])
            indicators_[n]->setVisible((data.channelFlags & (0x101u << n)) != 0);
        if (indicators_[10 + n]) {
            // A level indicator shows for the trigger source, and for trigger types 2 and 3 also
            // for the qualifier source.
            bool visible = data.trigSource == n;
            if (data.trigType == 2 || data.trigType == 3)
                visible = visible || data.qualifSource == n;
            indicators_[10 + n]->setVisible(visible);
        }
    }
    if (indicators_[8])
        indicators_[8]->setVisible(true);
    update();
}

void IndicScreenT::screenMajSlot(int parameter)
{
    switch (parameter) {
    case param::offsetCh1: case param::offsetCh2: case param::offsetCh3: case param::offsetCh4:
    case param::traceOnCh1: case param::traceOnCh2:
    case param::traceOnCh3: case param::traceOnCh4: {
        // Offsets map directly to channels 0..3, while trace notices are halved. This relies on
        // the offsets preceding the trace notices and on trace notices lying two apart. For
        // example, traceOnCh1 + 4 gives channel 2.
        const int n = parameter <= param::offsetCh4 ? parameter - param::offsetCh1
                                                    : (parameter - param::traceOnCh1) / 2;
        placeZeroLine(n);
        setVisibleIndics();
        placeTriggerLevel(n);
        break;
    }
    case param::trigLevelCh1: case param::trigLevelCh2:
    case param::trigLevelCh3: case param::trigLevelCh4:
        placeTriggerLevel(parameter - param::trigLevelCh1);
        break;
    case param::trigCouplingCh1: case param::trigCouplingCh2:
    case param::trigCouplingCh3: case param::trigCouplingCh4:
        setCouplingModel(parameter - param::trigCouplingCh1);
        break;
    case param::sweepOffset:
        placeTriggerPosition();
        break;
    case param::indicatorMask:
    case param::manualCursorA:
    case param::manualCursorB:
        // These re-run the refresh, which moves the automatic cursors only under cursor state 3.
        screenRefreshSlot();
        break;
    case param::trigSource:
    case param::qualifSource:
        // The trigger's sources change which cursors show, as the cursor state does.
        ViewerIndicScreen::screenMajSlot(param::cursorState);
        return;
    default:
        if (isLayoutNotice(parameter)) {
            layoutAnew(new ZoomAreaT);
            placementStep();
            for (int n = 0; n < 4; ++n) {
                placeZeroLine(n);
                placeTriggerLevel(n);
            }
            placeTriggerPosition();
            zoomAll(data.vZoomFactor, data.vZoomPosition);
            for (int n = 0; n < 4; ++n)
                setCouplingModel(n);
            break;
        }
        // What the scope's time screen shares with the viewer's (zoom, cursors, time base).
        ViewerIndicScreen::screenMajSlot(parameter);
        return;
    }
    update();
}

bool IndicScreenT::automaticCursorPoints(unsigned short identifier, const mesures& r, int32_t tm, int32_t reference,
                                         QPoint* a, QPoint* b)
{
    // An unknown identifier returns false and leaves a and b untouched.
    const TGroup* group = groupOf(identifier);
    if (!group)
        return false;
    // Any missing required bit parks both points at level kParkedLevel, a at time 0 and b at
    // kParkedTimeB, and still counts as success.
    if ((r.flags & group->requiredBits) != group->requiredBits) {
        *a = QPoint(0, kParkedLevel);
        *b = QPoint(kParkedTimeB, kParkedLevel);
        return true;
    }
    const int64_t top = r.topLevel;
    const int64_t base = r.baseLevel;
    // Sums are taken in 64 bits. For example, top 1000 and base 0 give mid 500, low 100 and high
    // 900.
    const int32_t mid = static_cast<int32_t>((top + base) / 2);
    const int32_t low = static_cast<int32_t>((9 * base + top) / 10);
    const int32_t high = static_cast<int32_t>((base + 9 * top) / 10);
    // Ties count as rising first; this choice picks which next crossing b uses.
    const bool risingFirst = r.rise50 <= r.fall50;
    switch (group->first) {
    case 0x10:
        *a = QPoint(indexOf(r.rise10), low);
        *b = QPoint(indexOf(r.rise90), high);
        break;
    case 0x20:
        *a = QPoint(indexOf(r.fall90), high);
        *b = QPoint(indexOf(r.fall10), low);
        break;
    case 0x30:
        *a = QPoint(indexOf(r.rise50), mid);
        *b = QPoint(indexOf(risingFirst ? r.fall50 : r.nextFall50), mid);
        break;
    case 0x40:
        *a = QPoint(indexOf(r.fall50), mid);
        *b = QPoint(indexOf(risingFirst ? r.nextRise50 : r.rise50), mid);
        break;
    case 0x50:
        *a = QPoint(indexOf(risingFirst ? r.rise50 : r.fall50), mid);
        *b = QPoint(indexOf(risingFirst ? r.nextRise50 : r.nextFall50), mid);
        break;
    case 0x1000:
    // Level groups put both points at tm, the caller's midpoint of the manual cursor times.
    case 0x1090:
        *a = QPoint(tm, indexOf(r.maxCode));
        *b = QPoint(tm, indexOf(r.minCode));
        break;
    case 0x1030:
        *a = QPoint(tm, indexOf(r.topLevel));
        *b = QPoint(tm, indexOf(r.baseLevel));
        break;
    case 0x1060:
    case 0x10C0: {
        const double square = group->first == 0x1060 ? r.meanSquare : r.meanSquarePeriods;
        // A non-positive mean square gives rms 0, putting both points on the reference code.
        const double rms = square > 0.0 ? std::sqrt(square) : 0.0;
        *a = QPoint(tm, codeOf(reference + rms));
        *b = QPoint(tm, codeOf(reference - rms));
        break;
    }
    case 0x1080:
        *a = QPoint(tm, codeOf(r.mean));
        *b = QPoint(tm, codeOf(r.mean));
        break;
    default:
        return false;
    }
    return true;
}

void IndicScreenT::screenRefreshSlot()
{
    // This needs cursor state 3, a mask sharing bits with this screen's channels, and both
    // automatic cursor slots present.
    if (data.cursorState != 3 || (channelMask_ & data.indicatorMask) == 0 || !cursors_[5] || !cursors_[6])
        return;
    int record = -1;
    // The low four bits must select exactly one record, giving records 0..3; no bit or several
    // bits return.
    switch (data.indicatorMask & 0xF) {
    case 1: record = 0; break;
    case 2: record = 1; break;
    case 4: record = 2; break;
    case 8: record = 3; break;
    default: return;
    }
    mesures* table = setupLinks().measResultsPtr;
    if (!table)
        return;
    mesures copy;
    {
        // Only the copy is made under the lock; the points are then computed from this snapshot.
        TMutexLock lock(o_g_autoMeasMutex);
        copy = table[record];
    }

    // The identifier is the mask with its four record-selection bits cleared.
    const unsigned short identifier = static_cast<unsigned short>(data.indicatorMask & ~0xFu);
    // The midpoint is taken in 64 bits so two large times cannot overflow; for example, 1000 and
    // 3000 give 2000.
    const int32_t tm = static_cast<int32_t>((static_cast<int64_t>(data.cursor1Time) + data.cursor2Time) / 2);
    // Zero code of the reference trace, for the RMS groups.
    int32_t reference = 0x60000 + 131040;
    // A missing trace or non-finite offset keeps the default. Otherwise offs 0 gives
    // floor(500*262080/1000) = 131040, matching the default.
    if (TAcquisition* const trace = channelTrace(record)) {
        const double offs = trace->getOffsetCurs(static_cast<short>(data.instrumentMode), 0);
        if (std::isfinite(offs))
            reference = 0x60000 + codeOf(std::floor((offs + 500.0) * 262080.0 / 1000.0));
    }
    QPoint a;
    QPoint b;
    // A false result leaves both automatic cursors where they were and skips the repaint.
    if (!automaticCursorPoints(identifier, copy, tm, reference, &a, &b))
        return;
    cursors_[5]->setPositionFromSetup(a);
    cursors_[6]->setPositionFromSetup(b);
    update();
}
