#pragma once
#include <QLabel>
#include <QMouseEvent>

namespace kestrin::gui {

// A static text that reacts to the left mouse button being pressed on it.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit pressed();
        QLabel::mousePressEvent(event);
    }
};

}  // namespace kestrin::gui
