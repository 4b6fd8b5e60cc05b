/*
 * Root QML item that follows the full-screen switch and deletes itself on a mode reset. When the
 * home view exists, the constructor connects to its update and reset signals. Update code 0
 * repaints the item. keyToggleFlag, and spareWord29 after a repaint, copies data.keyToggleFlag
 * into displayFullScreen.
 */
#include "ui/frame/fullscreenview.h"

#include "core/gest_db.h"
#include "ui/frame/homeview.h"

FullScreenView::FullScreenView(QQuickItem* parent) : QQuickItem(parent)
{
    if (HomeView* home = po_g_homeView) {
        connections_[0] = connect(home, &HomeView::screenMajSignal, this, &FullScreenView::screenMajSlot);
        connections_[1] = connect(home, &HomeView::screenRazSignal, this, &FullScreenView::screenRazSlot);
    }
}

FullScreenView::~FullScreenView()
{
    // The two stored handles remove exactly the connections this item made.
    for (auto& c : connections_)
        disconnect(c);
}

void FullScreenView::screenMajSlot(int code)
{
    switch (code) {
    case 0:
        update();
        break;
    case param::spareWord29:
        update();
        [[fallthrough]];
    case param::keyToggleFlag:
        displayFullScreen_ = data.keyToggleFlag != 0;
        emit displayFullScreenChanged();
        break;
    default:
        break;
    }
}

void FullScreenView::screenRazSlot()
{
    // Deleted later so the emitting signal finishes first.
    deleteLater();
}
