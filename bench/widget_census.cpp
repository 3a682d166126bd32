/*
 * Walks a widget's descendants, sorts them into kinds by their Qt class, and prints the counts as
 * key=value words.
 */
#include "widget_census.h"

#include "ui/group_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace bench {

QString WidgetCensus::describe() const {
    // Each arg() fills the lowest-numbered marker left, so the calls must keep the order %1 to %8.
    return QStringLiteral("groups=%1 labels=%2 line_edits=%3 combo_boxes=%4 check_boxes=%5 "
                          "push_buttons=%6 radio_buttons=%7 widgets=%8")
        .arg(groups)
        .arg(labels)
        .arg(lineEdits)
        .arg(comboBoxes)
        .arg(checkBoxes)
        .arg(pushButtons)
        .arg(radioButtons)
        .arg(total);
}

WidgetCensus takeCensus(const QWidget& root) {
    WidgetCensus census;
    // findChildren() searches at every depth and leaves out the root, so the dialog itself isn't
    // counted.
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        ++census.total;
        // The first match wins, so a widget counts under one kind at most; one that matches none
        // adds to the total only. Subclasses match too.
        if (qobject_cast<const QGroupBox*>(widget) || qobject_cast<const ui::GroupFrame*>(widget)) {
            ++census.groups;
        } else if (qobject_cast<const QLabel*>(widget)) {
            ++census.labels;
        } else if (qobject_cast<const QLineEdit*>(widget)) {
            ++census.lineEdits;
        } else if (qobject_cast<const QComboBox*>(widget)) {
            ++census.comboBoxes;
        } else if (qobject_cast<const QCheckBox*>(widget)) {
            ++census.checkBoxes;
        } else if (qobject_cast<const QPushButton*>(widget)) {
            ++census.pushButtons;
        } else if (qobject_cast<const QRadioButton*>(widget)) {
            ++census.radioButtons;
        }
    }
    return census;
}

} // namespace bench
