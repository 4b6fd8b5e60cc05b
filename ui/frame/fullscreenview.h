// Root item of a view's QML document that follows the full-screen switch and goes when the mode
// is left. The harmonic analyser and the recorder derive from it under their own type names.
#pragma once

#include <QMetaObject>
#include <QQuickItem>

class FullScreenView : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool displayFullScreen READ displayFullScreen NOTIFY displayFullScreenChanged)

public:
    explicit FullScreenView(QQuickItem* parent = nullptr);
    ~FullScreenView() override;

    bool displayFullScreen() const { return displayFullScreen_; }

signals:
    void displayFullScreenChanged();

public slots:
    void screenMajSlot(int code);
    void screenRazSlot();

private:
    bool displayFullScreen_ = false;
    QMetaObject::Connection connections_[2];
};
