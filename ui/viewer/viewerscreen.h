// The viewer's main display: the recorder screen's panes (one pane with every recorded trace, or
// one pane per trace after the split-layout switch, the instrument's channels and a power
// recording) drawn by the viewer's traces and overlays. The single pane draws every trace; a
// split pane's trace screen exists only when its stored trace is in the recording.
#pragma once

#include "ui/traces/loggerscreen.h"

class ViewerScreen : public LoggerScreen {
    Q_OBJECT

public:
    explicit ViewerScreen(QQuickItem* parent = nullptr);

    using LoggerScreen::setLayout;
    // Stores the shown stored traces and the layout, rebuilds, and asks the controller for a
    // refresh that fills the new panes.
    void setLayout(unsigned short mask, TLoggerLayout layout);

public slots:
    void screenMajSlot(int code) override;

protected:
    unsigned short onePaneTraces() const override { return kTraceBits; }
    bool paneShown(unsigned short trace) const override;
    TraceScreen* newTraceScreen(unsigned short traces, int x, int y, int w, int h) override;
    IndicScreen* newOverlay(unsigned short traces, int x, int y, int w, int h) override;
};
