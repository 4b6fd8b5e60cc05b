#include "ui/recorder/loggerview.h"

LoggerView::LoggerView(QQuickItem* parent) : FullScreenView(parent) {}
