#include "template_builder.h"

#include "access_keys.h"
#include "accessible_controls.h"
#include "group_frame.h"
#include "own_caption.h"
#include "resources.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <string_view>

namespace ui {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label without NoPrefix treats a single "&" as the mark of an access key, which is not shown,
// and "&&" as one ampersand. QLabel shows ampersands literally, so the marks are taken out here.
QString labelText(const ControlSpec& item) {
    const QString text = fromUtf8(item.text);
    return (item.style & NoPrefix) ? text : withoutAccessKeys(text);
}

QWidget* makeComboBox(QWidget* parent, const ControlSpec& item, const DialogUnits& units) {
    auto* combo = new QComboBox(parent);
    if (item.style & DropDown) {
        combo->setEditable(true);
        // Typing into the edit field never adds, selects or completes an entry. Qt would still
        // select the entry whose text the field holds when the field is left (focus out,
        // Enter) and report it as the user's choice; that link is cut, so only a pick from the
        // list selects.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    }
    if (!(item.style & VScroll)) {
        combo->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The template's height is that of the dropped-down list; the closed box takes its natural
    // height and the list shows as many entries as the rest of that height holds.
    const QRect area = units.toPixels(item.x, item.y, item.width, item.height);
    const int closedHeight = std::min(combo->sizeHint().height(), area.height());
    const int entryHeight = QFontMetrics(combo->font()).height() + 2;
    combo->setMaxVisibleItems(std::max(1, (area.height() - closedHeight) / entryHeight));
    combo->setGeometry(area.x(), area.y(), area.width(), closedHeight);
    return combo;
}

// A QLineEdit scrolls its text as it is typed past the end, which is what AutoHScroll asks (and
// every edit of the templates has it).
QWidget* makeEdit(QWidget* parent, const ControlSpec& item) {
    auto* edit = new QLineEdit(parent);
    if (item.style & ReadOnly) {
        edit->setReadOnly(true);
        // A read-only edit shows the dialog's face colour behind its text.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    return edit;
}

QWidget* makeControl(QDialog& dialog, const ControlSpec& item, const DialogUnits& units) {
    const QString text = fromUtf8(item.text);
    switch (item.kind) {
    case ControlKind::GroupBox:
        return new GroupFrame(text, &dialog);
    case ControlKind::Label: {
        auto* label = new QLabel(labelText(item), &dialog);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Static text lets the mouse through to the dialog, as a frame does.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }
    case ControlKind::Icon: {
        // An icon control takes the size of the icon it shows.
        auto* label = new QLabel(&dialog);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QSize size(32, 32);
        label->setPixmap(loadAppIcon().pixmap(size, dialog.devicePixelRatioF()));
        label->setGeometry(QRect(units.toPixels(item.x, item.y, 0, 0).topLeft(), size));
        return label;
    }
    case ControlKind::ComboBox:
        return makeComboBox(&dialog, item, units);
    case ControlKind::Edit:
        return makeEdit(&dialog, item);
    case ControlKind::PushButton:
    case ControlKind::DefaultButton: {
        auto* button = new QPushButton(text, &dialog);
        // Only the default button answers Enter from elsewhere in the dialog; a push button
        // with the focus is pressed by Enter through the dialog's own key handling.
        button->setAutoDefault(false);
        button->setDefault(item.kind == ControlKind::DefaultButton);
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, &dialog);
    case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, &dialog);
        radio->setAutoExclusive(false);
        return radio;
    }
    }
    return nullptr;
}

// Names a field after its caption for assistive technology: a label becomes the field's buddy
// (which Qt reads as the field's name, and on Linux reports as the label of a list), a check box
// lends its text. A list's edit field, which takes the keyboard focus, is named too.
void nameAfterCaption(QWidget* field, QWidget* caption, const QString& captionText) {
    if (auto* label = qobject_cast<QLabel*>(caption)) {
        label->setBuddy(field);
    } else {
        field->setAccessibleName(captionText);
    }
    if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit()) {
        combo->lineEdit()->setAccessibleName(captionText);
    }
}

bool placedByItself(ControlKind kind) {
    return kind == ControlKind::Icon || kind == ControlKind::ComboBox;
}

} // namespace

QString controlName(int id) {
    return id > 0 ? QStringLiteral("ctl%1").arg(id) : QString();
}

DialogUnits buildFromTemplate(QDialog& dialog, const DialogTemplate& dialogTemplate) {
    dialog.setFont(standInFont(dialogTemplate.fontFace, dialogTemplate.pointSize));
    const DialogUnits units = DialogUnits::forFont(
        standInMetricsFont(dialogTemplate.fontFace, dialogTemplate.pointSize), dialog);

    dialog.setWindowTitle(fromUtf8(dialogTemplate.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (dialogTemplate.style & Caption) {
        flags |= Qt::WindowTitleHint;
    }
    if (dialogTemplate.style & SysMenu) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    // A top-level dialog without a parent has a task-bar button of its own already (AppWindow).
    dialog.setWindowFlags(flags);
    if (dialogTemplate.style & ModalFrame) {
        dialog.setFixedSize(units.toPixels(dialogTemplate.width, dialogTemplate.height));
    } else {
        dialog.resize(units.toPixels(dialogTemplate.width, dialogTemplate.height));
    }

    installAccessibleControls();
    QWidget* previous = nullptr;
    for (std::size_t index = 0; index < dialogTemplate.controls.size(); ++index) {
        const ControlSpec& item = dialogTemplate.controls[index];
        QWidget* control = makeControl(dialog, item, units);
        control->setObjectName(controlName(item.id));
        if (!placedByItself(item.kind)) {
            control->setGeometry(units.toPixels(item.x, item.y, item.width, item.height));
        }
        if (const ControlSpec* caption = captionOf(dialogTemplate, index)) {
            nameAfterCaption(control, previous, labelText(*caption));
        }
        previous = control;
    }
    if (dialogTemplate.style & ModalFrame) {
        addOwnCaption(dialog);
    }
    return units;
}

} // namespace ui
