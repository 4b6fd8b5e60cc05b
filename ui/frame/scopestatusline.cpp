/*
 * Status line of the scope screen. It draws a trigger status text and two field lines, and hands
 * each of them to the setPelanode calls whenever it changes. A setup notice recomposes the trigger
 * status. When getSetupParam gives a text for the changed parameter, that text is shown until the
 * fugitive timer ends. Otherwise, and once the timer ends, the two lines show the first cursor's
 * time and level while that cursor is on, and are blank when it is off. The refresh notice updates
 * only the pass/fail counter.
 */
#include "ui/frame/scopestatusline.h"

#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/setupparam.h"
#include "network/user_int.h"
#include "ui/frame/homeview.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

// Setup parameter codes handed to getSetupParam to get the first cursor's time text and level
// text.
constexpr int kCursor1Time = 24;
constexpr int kCursor1Level = 88;

// The words of the status text in this line's catalogue context (the composer looks them up
// by context, which the extraction cannot follow).
[[maybe_unused]] const char* const kTriggerWords[] = {
    QT_TRANSLATE_NOOP("ScopeStatusLine", "running"), QT_TRANSLATE_NOOP("ScopeStatusLine", "pretrig"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "waiting qualifier"), QT_TRANSLATE_NOOP("ScopeStatusLine", "delay"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "waiting trigger"), QT_TRANSLATE_NOOP("ScopeStatusLine", "postrig"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "end"), QT_TRANSLATE_NOOP("ScopeStatusLine", "stop"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "ch"), QT_TRANSLATE_NOOP("ScopeStatusLine", "line"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "extern"), QT_TRANSLATE_NOOP("ScopeStatusLine", "auto"),
    QT_TRANSLATE_NOOP("ScopeStatusLine", "trig'd"), QT_TRANSLATE_NOOP("ScopeStatusLine", "sgl"),
};

} // namespace

ScopeStatusLine::ScopeStatusLine(QQuickItem* parent)
    : StatusLine(parent)
{
    scopeFont_.setPointSize(12);
    scopeFont_.setWeight(75);
    scopePen_.setColor(Qt::white);
    if (po_g_homeView) {
        connect(po_g_homeView, &HomeView::screenMajSignal, this, &ScopeStatusLine::screenMajSlot);
        connect(po_g_homeView, &HomeView::screenManualMeasurementSignal, this,
                &ScopeStatusLine::displayCursorValueSlot);
        connect(po_g_homeView, &HomeView::screenRefreshSignal, this, &ScopeStatusLine::screenRefreshSlot);
    }
    connect(&fugitiveTimer_, &QTimer::timeout, this, &ScopeStatusLine::fugitiveDisplayEndSlot);
}

ScopeStatusLine::~ScopeStatusLine()
{
    if (po_g_homeView) {
        disconnect(po_g_homeView, &HomeView::screenMajSignal, this, &ScopeStatusLine::screenMajSlot);
        disconnect(po_g_homeView, &HomeView::screenManualMeasurementSignal, this,
                   &ScopeStatusLine::displayCursorValueSlot);
    }
    disconnect(&fugitiveTimer_, &QTimer::timeout, this, &ScopeStatusLine::fugitiveDisplayEndSlot);
}

QString ScopeStatusLine::composeTriggerStatus(const database& setup, const char* context, const char* stateZero)
{
    // Index 0 is the caller's word, so a mode can name the first state its own way.
    const char* const states[] = {stateZero, "pretrig", "waiting qualifier", "delay",
                                  "waiting trigger", "postrig", "end", "running"};
    const auto word = [context](const char* source) { return QCoreApplication::translate(context, source); };
    QString text;
    // A stopped acquisition reads stop whatever the trigger state is. A state outside 0..7 leaves
    // the word empty, so the text starts with the comma.
    if (setup.acqRunStop != 0)
        text = word("stop");
    else if (setup.trigStatus >= 0 && setup.trigStatus < 8)
        text = word(states[setup.trigStatus]);
    text += QStringLiteral(", ");

    const int source = setup.trigSource;
    // Example: source 2 gives ch3; 4 gives line, 5 extern and 6 extern/5; any other source adds no
    // word.
    if (source >= 0 && source <= 3)
        text += word("ch") + QString::number(source + 1);
    else if (source == 4)
        text += word("line");
    else if (source == 5)
        text += word("extern");
    else if (source == 6)
        text += word("extern") + QStringLiteral("/5");

    if (setup.instrumentMode == mode::eye) {
        text += QStringLiteral(" , +/- , ");
    } else {
        // A recalled or remote setup can hold any source; only 0..3 name a channel of their own.
        const int16_t edges[] = {setup.trigEdgeCh1, setup.trigEdgeCh2, setup.trigEdgeCh3, setup.trigEdgeCh4};
        const int16_t edge = (source >= 0 && source <= 3) ? edges[source] : setup.trigEdgeCh1;
        // Edge code 1 reads -, code 2 reads +/-, and any other value reads +.
        text += edge == 1 ? QStringLiteral(" , - , ") : edge == 2 ? QStringLiteral(" , +/- , ") : QStringLiteral(" , + , ");
    }

    // Modes 0 and 4 both read auto; mode 3 or any other value adds nothing, leaving the text
    // ending with the separator.
    switch (setup.trigMode) {
    case 0:
    case 4:
        text += word("auto");
        break;
    case 1:
        text += word("trig'd");
        break;
    case 2:
        text += word("sgl");
        break;
    default:
        break;
    }
    return text;
}

void ScopeStatusLine::screenMajSlot(int code)
{
    // The trigger status is rebuilt on every notice whatever the code, as several setup fields
    // feed it.
    triggerStatus_ = composeTriggerStatus(data);
    // When getSetupParam gives a text for this code, that text takes the first line, the second
    // line is emptied and the timer starts; otherwise the cursor values are shown again.
    if (getSetupParam(&data, code, &misc1_)) {
        misc2_.clear();
        fugitiveTimer_.start();
        setPelanodeMisc(misc1_, misc2_);
    } else {
        displayCursorValueSlot();
    }
    update();
    setPelanodeTriggerStatus(triggerStatus_);
}

void ScopeStatusLine::displayCursorValueSlot()
{
    // While a parameter text is on show (timer active), the cursor values wait;
    // fugitiveDisplayEndSlot puts them back when the timer ends.
    if ((data.cursorState & 1) == 0 || fugitiveTimer_.isActive())
        return;
    getSetupParam(&data, kCursor1Time, &misc1_);
    getSetupParam(&data, kCursor1Level, &misc2_);
    update();
    setPelanodeMisc(misc1_, misc2_);
}

void ScopeStatusLine::fugitiveDisplayEndSlot()
{
    if (data.cursorState & 1) {
        getSetupParam(&data, kCursor1Time, &misc1_);
        getSetupParam(&data, kCursor1Level, &misc2_);
    } else {
        misc1_.clear();
        misc2_.clear();
    }
    setPelanodeMisc(misc1_, misc2_);
    update();
}

void ScopeStatusLine::screenRefreshSlot()
{
    QString counter;
    // With pass/fail off an empty counter is sent, which clears any counter already shown.
    if (data.passFailOn != 0)
        counter = QString::fromStdString(TAcquisition::passFailCounter.get(data.passFailDisplay));
    setPelanodePassfailCounter(counter);
}

void ScopeStatusLine::paint(QPainter* painter)
{
    // The layout is cleared first so that only this paint's texts are recorded.
    layout_.begin();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QFont font = scopeFont_;
    font.setWeight(50);
    font.setItalic(false);
    painter->setFont(font);
    painter->setPen(scopePen_);

    const int w = static_cast<int>(width());
    const int textWidth = QFontMetrics(font, painter->device()).horizontalAdvance(triggerStatus_);
    // The trigger status is right-aligned, ending 50 pixels from the right edge, by measuring it
    // in the drawing font on the painter's device.
    layout_.text(painter, QPointF(w - textWidth - 50, 12), triggerStatus_);

    const int size = font.pointSize();
    drawFields(painter, font, misc1_, size + 2);
    // The second field line sits one font size plus 3 below the first: with 12 points the
    // baselines fall at 14 and 29.
    drawFields(painter, font, misc2_, 2 * size + 5);

    // Below the trigger status text, as the meter and recorder lines have it: at the top the
    // battery would cover the end of any text.
    drawIcons(painter, QRect(w - 160, kBatteryTop, 100, 18));
}
