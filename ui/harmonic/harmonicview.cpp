/*
 * Passes the parent to FullScreenView, which holds all the behaviour.
 */
#include "ui/harmonic/harmonicview.h"

HarmonicView::HarmonicView(QQuickItem* parent) : FullScreenView(parent) {}
