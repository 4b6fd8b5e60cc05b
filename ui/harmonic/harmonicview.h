// Root item of the harmonic analyser's QML document: it follows the full-screen switch and goes
// when the mode is left (all of it in the base; the class gives the QML type its own name).
#pragma once

#include "ui/frame/fullscreenview.h"

class HarmonicView : public FullScreenView {
    Q_OBJECT

public:
    explicit HarmonicView(QQuickItem* parent = nullptr);
};
