// The main dialog as assistive technology sees it, over the emulator: the accessibility tree's
// name and role of every numbered control, the edit fields inside the lists, the pin radio
// buttons and what their actions do, and the group frames as named groupings.

#include "dialog_bench.h"
#include "gpio/pins.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <functional>

using gpio::PinButton;

namespace {

// Depth first through the tree below `root`, as a screen reader walks it: the first interface
// for which `match` holds.
QAccessibleInterface* findInTree(QAccessibleInterface* root,
                                 const std::function<bool(QAccessibleInterface*)>& match) {
    if (root == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child != nullptr && match(child)) {
            return child;
        }
        if (QAccessibleInterface* below = findInTree(child, match)) {
            return below;
        }
    }
    return nullptr;
}

QAccessibleInterface* numbered(QAccessibleInterface* root, int id) {
    return findInTree(root, [name = ui::controlName(id)](QAccessibleInterface* iface) {
        return iface->object() != nullptr && iface->object()->objectName() == name;
    });
}

// What a screen reader calls a control: the label it is labelled by where it has one, otherwise
// its own name. (On Linux Qt gives a list its current value as its name and its label as a
// relation.)
QString spokenName(QAccessibleInterface* iface) {
    for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
        if (other != nullptr) {
            return other->text(QAccessible::Name);
        }
    }
    return iface->text(QAccessible::Name);
}

QList<QAccessibleInterface*> childInterfaces(QAccessibleInterface* parent) {
    QList<QAccessibleInterface*> list;
    for (int i = 0; i < parent->childCount(); ++i) {
        list << parent->child(i);
    }
    return list;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void numberedControls_data();
    void numberedControls();
    void everyNumberedControlIsNamed();
    void pinRadios();
    void pinRadioActions_data();
    void pinRadioActions();
    void groupFrames();

private:
    QAccessibleInterface* dialogInterface() const {
        return QAccessible::queryAccessibleInterface(bench_->dialog.get());
    }
    std::unique_ptr<DialogBench> bench_;
};

void TestAccessibility::initTestCase() {
    // As when a screen reader is listening: state changes are reported.
    QAccessible::setActive(true);
}

void TestAccessibility::init() {
    bench_ = std::make_unique<DialogBench>();
    bench_->plugChip("/dev/hidraw0");
    QVERIFY(bench_->start());
    settle();
}

void TestAccessibility::cleanup() {
    bench_.reset();
}

void TestAccessibility::numberedControls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    using R = QAccessible::Role;
    const auto row = [](const char* tag, int id, R role, const char* name) {
        QTest::newRow(tag) << id << role << QString::fromUtf8(name);
    };
    row("device list", 1000, R::ComboBox, "选择设备");
    row("open device", 1019, R::Button, "打开设备");
    row("information line", 1001, R::EditableText, "设备信息");
    row("plug line", 1002, R::EditableText, "设备插拔");
    row("factory reset", 1050, R::Button, "恢复出厂设置");
    row("baud rate", 1003, R::ComboBox, "波特率");
    row("parity", 1005, R::ComboBox, "校验模式");
    row("set default rate", 1020, R::Button, "设置默认波特率");
    row("stop bits", 1004, R::ComboBox, "停止位");
    row("data bits", 1006, R::ComboBox, "数据位");
    row("VID check", 1007, R::CheckBox, "VID:");
    row("VID edit", 1008, R::EditableText, "VID:");
    row("PID check", 1009, R::CheckBox, "PID:");
    row("PID edit", 1010, R::EditableText, "PID:");
    row("manufacturer check", 1013, R::CheckBox, "Manufacturer");
    row("manufacturer edit", 1014, R::EditableText, "Manufacturer");
    row("set config", 1021, R::Button, "设置配置");
    row("product check", 1015, R::CheckBox, "Product");
    row("product edit", 1016, R::EditableText, "Product");
    row("get config", 1022, R::Button, "获取配置");
    row("serial check", 1017, R::CheckBox, "Serial");
    row("serial edit", 1018, R::EditableText, "Serial");
    row("IO5 input", gpio::controlNumber(5, PinButton::Input), R::RadioButton, "IO5输入");
    row("IO16 low", gpio::controlNumber(16, PinButton::Low), R::RadioButton, "IO16拉低");
    row("set IO direction", 1047, R::Button, "设置IO方向");
    row("write IO", 1048, R::Button, "输出IO");
    row("read IO", 1049, R::Button, "获取IO");
}

void TestAccessibility::numberedControls() {
    QFETCH(int, id);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QAccessibleInterface* control = numbered(dialogInterface(), id);
    QVERIFY2(control, "not in the accessibility tree");
    QCOMPARE(control->role(), role);
    QCOMPARE(spokenName(control), name);
    if (role == QAccessible::ComboBox) {
        // The list's edit field takes the keyboard focus: it is what a screen reader announces
        // while the user types or steps through the entries.
        QAccessibleInterface* edit = findInTree(control, [](QAccessibleInterface* iface) {
            return iface->role() == QAccessible::EditableText;
        });
        QVERIFY2(edit, "the list has no edit field in the tree");
        QCOMPARE(spokenName(edit), name);
    }
}

// Every numbered widget, the table's and any other, is in the tree with a name and a role.
void TestAccessibility::everyNumberedControlIsNamed() {
    const QList<QWidget*> widgets =
        bench_->dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* widget : widgets) {
        const QString objectName = widget->objectName();
        if (!objectName.startsWith(QLatin1String("ctl"))) {
            continue;
        }
        QAccessibleInterface* control = numbered(dialogInterface(), objectName.mid(3).toInt());
        QVERIFY2(control, qPrintable(objectName));
        QVERIFY2(!spokenName(control).isEmpty(), qPrintable(objectName));
        QVERIFY2(control->role() != QAccessible::Client, qPrintable(objectName));
    }
}

void TestAccessibility::pinRadios() {
    // The panel shows both of a pair as the masks say; a reader hears the same marks.
    bench_->dialog->ioDirection = 0x5810;
    bench_->dialog->ioData = 0x0810;
    bench_->dialog->refreshIoPanel();
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        for (PinButton which :
             {PinButton::Input, PinButton::Output, PinButton::High, PinButton::Low}) {
            const int id = gpio::controlNumber(pin, which);
            auto* button = bench_->control<QAbstractButton>(id);
            QVERIFY(button);
            QAccessibleInterface* radio = numbered(dialogInterface(), id);
            QVERIFY2(radio, qPrintable(ui::controlName(id)));
            QCOMPARE(radio->role(), QAccessible::RadioButton);
            QCOMPARE(radio->text(QAccessible::Name), button->text());
            const QAccessible::State state = radio->state();
            QVERIFY(state.checkable);
            QCOMPARE(bool(state.checked), button->isChecked());
            QCOMPARE(bool(state.disabled), !button->isEnabled());
        }
    }
}

void TestAccessibility::pinRadioActions_data() {
    QTest::addColumn<int>("pin");
    QTest::addColumn<PinButton>("which");
    QTest::addColumn<uint16_t>("direction");
    QTest::addColumn<uint16_t>("data");
    const auto row = [](const char* tag, int pin, PinButton which, uint16_t direction,
                        uint16_t data) { QTest::newRow(tag) << pin << which << direction << data; };
    // From the initial masks 0x5800 and 0.
    row("IO5 output", 5, PinButton::Output, 0x5810, 0);
    row("IO12 high", 12, PinButton::High, 0x5800, 0x0800);
    // A marked button toggled again stays marked, as a clicked one does.
    row("IO5 input again", 5, PinButton::Input, 0x5800, 0);
    // A disabled button offers no toggle and does nothing: IO12 stays an output.
    row("IO12 input", 12, PinButton::Input, 0x5800, 0);
}

// The toggle a screen reader offers (as on any radio button) does what a click does: one bit of one
// mask, and the panel drawn again from the masks.
void TestAccessibility::pinRadioActions() {
    QFETCH(int, pin);
    QFETCH(PinButton, which);
    QFETCH(uint16_t, direction);
    QFETCH(uint16_t, data);
    QAccessibleInterface* radio = numbered(dialogInterface(), gpio::controlNumber(pin, which));
    QVERIFY(radio);
    QAccessibleActionInterface* actions = radio->actionInterface();
    QVERIFY(actions);
    const QString toggle = QAccessibleActionInterface::toggleAction();
    QCOMPARE(actions->actionNames().contains(toggle), !radio->state().disabled);
    actions->doAction(toggle);
    settle();
    QCOMPARE(bench_->dialog->ioDirection, direction);
    QCOMPARE(bench_->dialog->ioData, data);
    const auto marked = [this, pin](PinButton button) {
        return bench_->control<QAbstractButton>(gpio::controlNumber(pin, button))->isChecked();
    };
    const bool output = direction & gpio::pinMask(pin);
    const bool high = data & gpio::pinMask(pin);
    QCOMPARE(marked(PinButton::Output), output);
    QCOMPARE(marked(PinButton::Input), !output);
    QCOMPARE(marked(PinButton::High), high);
    QCOMPARE(marked(PinButton::Low), !high);
}

void TestAccessibility::groupFrames() {
    QStringList expected{QStringLiteral("设备信息"), QStringLiteral("DeviceConfig")};
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        expected << QStringLiteral("IO%1").arg(pin);
    }
    QStringList groupings;
    for (QAccessibleInterface* child : childInterfaces(dialogInterface())) {
        if (child->object() != nullptr && child->object()->inherits("ui::GroupFrame")) {
            QCOMPARE(child->role(), QAccessible::Grouping);
        }
        if (child->role() == QAccessible::Grouping) {
            groupings << child->text(QAccessible::Name);
        }
    }
    QCOMPARE(groupings, expected);
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
