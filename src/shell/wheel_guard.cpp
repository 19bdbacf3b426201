/*
 * Installs an application-wide event filter that sends wheel events from unfocused spin boxes and
 * combo boxes to the nearest enclosing scroll area.
 */
#include "shell/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace talvenor {

namespace {

class WheelGuard : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || control->hasFocus() ||
            !(qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QComboBox*>(control)))
            return false;
        for (QWidget* w = control->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                // A scroll area takes its wheel events through the viewport; returning true then
                // keeps the control from seeing them.
                QCoreApplication::sendEvent(area->viewport(), event);
                return true;
            }
        return false;
    }
};

}  // namespace

void install_wheel_guard(QApplication& app) {
    // The application owns the guard as its QObject parent.
    app.installEventFilter(new WheelGuard(&app));
}

}  // namespace talvenor
