/*
 * Supplies Qt with accessible interfaces for two kinds of widget. installAccessibleControls()
 * registers accessibleControl() as a factory; Qt then calls it with a class name and an object and
 * gets back a wrapper or null. The wrappers override only what differs and leave the rest to
 * QAccessibleWidget.
 */
#include "accessible_controls.h"

#include "access_keys.h"
#include "group_frame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QRadioButton>

namespace ui {

namespace {

class AccessibleGroupFrame : public QAccessibleWidget {
public:
    explicit AccessibleGroupFrame(GroupFrame* frame)
        : QAccessibleWidget(frame, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override {
        // A name set explicitly on the widget wins over the title; the base class returns it.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const GroupFrame*>(widget())->title();
        }
        return QAccessibleWidget::text(t);
    }
};

// A radio button, marked or not, whatever its exclusivity. Its toggle is a click, so that
// whatever the program does on a click (the pin panel redraws itself from its masks) also
// happens when a screen reader toggles the button.
class AccessibleRadioButton : public QAccessibleWidget {
public:
    explicit AccessibleRadioButton(QRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return withoutAccessKeys(button()->text());
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The base state knows nothing of check marks, so both bits are filled in here.
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (actionName == toggleAction()) {
            button()->click(); // does nothing on a disabled button
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }
};

// Qt asks with the object's own class name first and then with those of its base classes, so a
// subclass of QRadioButton is matched too. Null passes the question to the next factory.
QAccessibleInterface* accessibleControl(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::GroupFrame")) {
        if (auto* frame = qobject_cast<GroupFrame*>(object)) {
            return new AccessibleGroupFrame(frame);
        }
    } else if (className == QLatin1String("QRadioButton")) {
        if (auto* button = qobject_cast<QRadioButton*>(object)) {
            return new AccessibleRadioButton(button);
        }
    }
    return nullptr;
}

} // namespace

void installAccessibleControls() {
    // The initialiser of a local static runs once, even when threads race here, so the factory is
    // not added twice.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    (void)installed;
}

} // namespace ui
