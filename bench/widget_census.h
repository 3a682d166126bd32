#pragma once
// How many widgets of each kind a dialog holds (its descendants), to show that two dialogs being
// compared are made of the same controls.

#include <QString>

class QWidget;

namespace bench {

struct WidgetCensus {
    int groups = 0; // group boxes, whichever class draws them
    int labels = 0;
    int lineEdits = 0; // the edit fields of editable combo boxes included
    int comboBoxes = 0;
    int checkBoxes = 0;
    int pushButtons = 0;
    int radioButtons = 0;
    int total = 0; // every descendant widget, the toolkit's inner ones included

    // "groups=14 labels=7 ..." as key=value pairs.
    QString describe() const;
};

WidgetCensus takeCensus(const QWidget& root);

} // namespace bench
