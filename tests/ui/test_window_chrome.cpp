// The dialog's own system menu, the about box over the dialog, the standard commands and the
// icon of the minimised window.

#include "dialog_bench.h"
#include "ui/about_dialog.h"
#include "ui/resource_ids.h"
#include "ui/system_menu.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace ui;

namespace {

// Finds the menu entry that carries `command`, or returns null. Separators are skipped because
// their unset data reads as 0, which would match a search for command 0.
QAction* commandEntry(QMenu* menu, uint32_t command) {
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->data().toUInt() == command) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

// Drives a whole `ConfigDialog` through a `DialogBench` that each test creates afresh, so no
// device, menu or window state carries over. The menu and about box tests go through simulated
// keys and clicks, while the standard commands are passed straight to `onSysCommand`. The icon is
// checked twice: `minimisedIcon` compares painted pixels at the place `minimizedIconOrigin` gives,
// and `minimisedIconOrigin` checks that place against fixed numbers.
class TestWindowChrome : public QObject {
    Q_OBJECT
private slots:
    void systemMenuEntries();
    void aboutBoxOverTheDialog_data();
    void aboutBoxOverTheDialog();
    void rightClick_data();
    void rightClick();
    void standardCommands();
    void minimisedIcon();
    void minimisedIconOrigin_data();
    void minimisedIconOrigin();
};

void TestWindowChrome::systemMenuEntries() {
    DialogBench bench;
    QVERIFY(bench.start());
    QMenu* menu = bench.dialog->GetSystemMenu(false);
    // The enabled flags depend on the window's state, so they are brought up to date before being
    // read.
    updateSystemMenu(menu, *bench.dialog);
    struct Entry {
        uint32_t command;
        bool enabled;
    };
    // A fixed dialog frame in its normal state: nothing to restore, no size or maximise.
    const Entry expected[] = {{SC_RESTORE, false}, {SC_MOVE, true},      {SC_SIZE, false},
                              {SC_MINIMIZE, true}, {SC_MAXIMIZE, false}, {0, false},
                              {SC_CLOSE, true},    {0, false},           {IDM_ABOUT, true}};
    const QList<QAction*> actions = menu->actions();
    // A mismatch leaves the test here, which keeps `expected[i]` within the array in the loop
    // below.
    QCOMPARE(actions.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const Entry& entry = expected[i];
        // Command 0 stands for a separator in the table.
        QCOMPARE(actions[i]->isSeparator(), entry.command == 0);
        if (entry.command != 0) {
            QCOMPARE(actions[i]->data().toUInt(), entry.command);
            QCOMPARE(actions[i]->isEnabled(), entry.enabled);
        }
    }
    QCOMPARE(actions.last()->text(), QStringLiteral("关于 OstrelSetCfg(&A)..."));
}

void TestWindowChrome::aboutBoxOverTheDialog_data() {
    QTest::addColumn<QString>("closeBy");
    QTest::newRow("确定") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
}

void TestWindowChrome::aboutBoxOverTheDialog() {
    QFETCH(QString, closeBy);
    DialogBench bench;
    bench.plugChip("/dev/hidraw0");
    bench.plugChip("/dev/hidraw1");
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    bench.openDevice("/DEV/HIDRAW1");
    dialog.plugEdit->setText(QStringLiteral("有HID设备到达"));
    // Selects an entry other than the opened device, which is listed first. Together with the text
    // set above, this gives state that a refresh or reopen behind the about box would disturb.
    dialog.deviceCombo->setCurrentIndex(1);
    const int32_t handle = dialog.deviceHandle;
    QVERIFY(handle != device::NO_DEVICE);
    dialog.activateWindow();
    // Activation comes from the window system some time after the request, so it has to be waited
    // for.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // Alt+Space opens the dialog's system menu.
    QTest::keyClick(&dialog, Qt::Key_Space, Qt::AltModifier);
    QMenu* menu = dialog.GetSystemMenu(false);
    QTRY_VERIFY(menu->isVisible());
    QAction* about = commandEntry(menu, IDM_ABOUT);
    QVERIFY(about);

    QString seen;
    // Queued before the click, because a modal box can run its own event loop and hold the click
    // until it closes; the callback then runs inside that loop. With `dialog` as context, the
    // callback is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
        auto* box = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // Recorded rather than asserted: a failed check in here would only leave the lambda.
            // The text also ends the wait for `seen` below, so a missing box fails at once instead
            // of timing out.
            seen = "no about box";
            return;
        }
        QStringList texts;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            texts << label->text();
        }
        // Joins title, label texts and parent check with bars, so the later search for the version
        // with a bar on both sides matches a whole label and not a part of one.
        seen = box->windowTitle() + "|" + texts.join('|') +
               (box->parentWidget() == &dialog ? "|over the dialog" : "");
        if (closeBy == "ok") {
            QTest::mouseClick(box->findChild<QPushButton*>(controlName(IDOK)), Qt::LeftButton);
        } else if (closeBy == "enter") {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (closeBy == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            box->close();
        }
    });
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY2(seen.startsWith(QStringLiteral("关于 OstrelSetCfg|")), qPrintable(seen));
    QVERIFY2(seen.contains(QStringLiteral("|OstrelSetCfg 1.0 版|")), qPrintable(seen));
    QVERIFY2(seen.endsWith("|over the dialog"), qPrintable(seen));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    // The main dialog is as it was.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.deviceHandle, handle);
    QCOMPARE(bench.host.openConnectionCount(), 1);
    QCOMPARE(bench.listed(), (QStringList{"/DEV/HIDRAW1", "/DEV/HIDRAW0"}));
    QCOMPARE(dialog.deviceCombo->currentIndex(), 1);
    QCOMPARE(dialog.plugEdit->text(), QStringLiteral("有HID设备到达"));
}

void TestWindowChrome::rightClick_data() {
    QTest::addColumn<int>("x"); // dialog units
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("opens");
    QTest::newRow("on a label") << 27 << 30 << true;
    QTest::newRow("inside a frame") << 200 << 130 << true;
    QTest::newRow("outside every frame") << 5 << 5 << true;
    // At 6 x 12 this is pixel (570, 53), inside the open button, which covers 355 to 416 by 29 to
    // 43 in units.
    QTest::newRow("on a push button") << 380 << 35 << false;
}

void TestWindowChrome::rightClick() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, opens);
    DialogBench bench;
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const DialogUnits units = DialogUnits::forFont(standInMetricsFont("宋体", 9), dialog);
    const QPoint at(units.toPixelsX(x), units.toPixelsY(y));
    // Sent to the native window, not the widget, so that Qt itself finds the child under the
    // point. A click sent to `dialog` would reach it directly even where a button lies on top.
    QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = dialog.GetSystemMenu(false);
    if (opens) {
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    } else {
        // A menu that must stay closed gives nothing to wait for, so pending events get their turn
        // first; checked at once, a menu that opens late would go unnoticed.
        settle();
        QVERIFY(!menu->isVisible());
    }
}

void TestWindowChrome::standardCommands() {
    DialogBench bench;
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    const QSize size = dialog.size();

    dialog.onSysCommand(SC_MAXIMIZE, 0); // a fixed frame does not maximise
    QVERIFY(!dialog.isMaximized());
    // Also catches a dialog that grew without reporting itself as maximised.
    QCOMPARE(dialog.size(), size);
    dialog.onSysCommand(SC_MINIMIZE, 0);
    QVERIFY(dialog.isMinimized());
    dialog.onSysCommand(SC_RESTORE, 0);
    QVERIFY(!dialog.isMinimized());
    // Close comes last, since it hides the dialog the earlier steps work on.
    dialog.onSysCommand(SC_CLOSE | 0x2, 0); // the low four bits are the system's own
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestWindowChrome::minimisedIcon() {
    DialogBench bench;
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;

    const int extent = dialog.style()->pixelMetric(QStyle::PM_LargeIconSize);
    const QRect iconArea(minimizedIconOrigin(dialog.size(), QSize(extent, extent)),
                         QSize(extent, extent));
    QImage expected(iconArea.size(), QImage::Format_ARGB32_Premultiplied);
    // The icon has transparent parts, so the expected picture needs the window colour beneath it.
    expected.fill(dialog.palette().color(QPalette::Window));
    {
        QPainter painter(&expected);
        dialog.appIcon.paint(&painter, expected.rect());
    }
    auto paintedIconArea = [&] {
        QImage window(dialog.size(), QImage::Format_ARGB32_Premultiplied);
        // Black makes any spot the dialog leaves unpainted differ from the expected background.
        window.fill(Qt::black);
        // Only the background is drawn, without child widgets, which would otherwise cover the
        // icon area.
        dialog.render(&window, {}, {}, QWidget::DrawWindowBackground);
        return window.copy(iconArea);
    };
    // In the normal state the icon must be absent; this also shows that the comparison can tell
    // the two states apart.
    QVERIFY(paintedIconArea() != expected);
    dialog.setWindowState(Qt::WindowMinimized);
    QCOMPARE(paintedIconArea(), expected);
}

void TestWindowChrome::minimisedIconOrigin_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("origin");
    // The rows fit (client - icon + 1) / 2 with a 32-pixel icon: (708 - 32 + 1) / 2 = 338 and (629
    // - 32 + 1) / 2 = 299.
    QTest::newRow("main dialog") << QSize(708, 629) << QPoint(338, 299);
    // The added one matters here: (35 - 32 + 1) / 2 = 2, where plain halving of 3 would give 1.
    QTest::newRow("odd remainder") << QSize(35, 36) << QPoint(2, 2);
    // Integer division drops the fraction: -21 / 2 = -10 and -31 / 2 = -15, where rounding down
    // would give -11 and -16.
    QTest::newRow("smaller than the icon, toward zero") << QSize(10, 0) << QPoint(-10, -15);
}

void TestWindowChrome::minimisedIconOrigin() {
    QFETCH(QSize, client);
    QFETCH(QPoint, origin);
    QCOMPARE(minimizedIconOrigin(client, QSize(32, 32)), origin);
}

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
