// The dialog, its message boxes and the about box on the screen: each lies where fitFrame puts
// it with the frame the platform reports (the offscreen platform draws a frame of 2 pixels), the
// boxes centred over the dialog, a dialog too big for the screen with its title bar on it, and a
// box wide enough for its caption. For windows the program places itself: the call-back comes
// once, after the window is framed, and a window too tall for the screen is not moved once shown.
// Run at scale factors 1 and 2: at 2 the dialog does not fit the offscreen screen.

#include "dialog_bench.h"
#include "ui/about_dialog.h"
#include "ui/message_box.h"
#include "ui/resource_ids.h"
#include "ui/window_fit.h"
#include "ui/window_fitter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

using namespace ui;

namespace {

// Calls `open`, which runs a modal window and returns once it is closed. While it is up and
// exposed, `look` is called with it once; then it is closed (a message box by its OK button).
void whileModal(const std::function<void()>& open, const std::function<void(QWidget&)>& look) {
    bool looked = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (looked || modal == nullptr || modal->windowHandle() == nullptr ||
            !modal->windowHandle()->isExposed()) {
            return;
        }
        looked = true;
        look(*modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    timer.start();
    open();
    QVERIFY2(looked, "no modal window came up");
}

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

// What is wrong with where `window` lies, centred on `centreOn`; empty when nothing is.
QString misplacement(const QWidget& window, const QRect& centreOn) {
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    const QPoint expected = fitFrame(available, frameMargins(window), window.size(), centreOn);
    QStringList wrong;
    auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (frame.topLeft() != expected) {
        wrong << QStringLiteral("frame %1, expected at %2,%3")
                     .arg(text(frame))
                     .arg(expected.x())
                     .arg(expected.y());
    }
    // Whatever the arithmetic, the title bar's corner is on screen, and a frame that fits the
    // free area lies inside it.
    if (!available.contains(frame.topLeft())) {
        wrong << QStringLiteral("frame corner off the free area %1").arg(text(available));
    }
    const bool fits = frame.width() <= available.width() && frame.height() <= available.height();
    if (fits && !available.contains(frame)) {
        wrong << QStringLiteral("frame leaves the free area %1").arg(text(available));
    }
    return wrong.join("; ");
}

} // namespace

class TestDialogOnScreen : public QObject {
    Q_OBJECT
private slots:
    void mainDialog();
    void messageBox_data();
    void messageBox();
    void aboutBox();
    void tooTallWindow();
    void placeWhenFramed_data();
    void placeWhenFramed();
    void moveFrame_data();
    void moveFrame();
};

void TestDialogOnScreen::mainDialog() {
    DialogBench bench;
    bench.plugChip("/dev/hidraw0");
    QCoreApplication::processEvents();
    bench.library.OstrelDllInt();
    bench.dialog = std::make_unique<ConfigDialog>(bench.host, bench.library);
    ConfigDialog& dialog = *bench.dialog;
    QVERIFY(dialog.OnInitDialog());
    const QSize size = dialog.size();

    QString wrong;
    QSize shownSize;
    whileModal([&] { dialog.DoModal(); },
               [&](QWidget& window) {
                   shownSize = window.size();
                   wrong = &window == &dialog
                               ? misplacement(window, window.screen()->availableGeometry())
                               : QStringLiteral("another window came up");
               });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(shownSize, size);
}

void TestDialogOnScreen::messageBox_data() {
    QTest::addColumn<bool>("chipPlugged");
    QTest::addColumn<bool>("chipOpen");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("dialogInCorner"); // the dialog moved mostly off the bottom right
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing to open") << false << false << IDC_OPEN_DEVICE << false
                                     << QStringLiteral("当前系统没有可打开的HID设备");
    QTest::newRow("nothing selected")
        << true << false << IDC_OPEN_DEVICE << false << QStringLiteral("请选择一个HID设备");
    QTest::newRow("set") << true << true << IDC_SET_DEFAULT_RATE << false
                         << QStringLiteral("设置成功!");
    QTest::newRow("set, dialog in the corner")
        << true << true << IDC_SET_DEFAULT_RATE << true << QStringLiteral("设置成功!");
}

void TestDialogOnScreen::messageBox() {
    QFETCH(bool, chipPlugged);
    QFETCH(bool, chipOpen);
    QFETCH(int, button);
    QFETCH(bool, dialogInCorner);
    QFETCH(QString, text);
    DialogBench bench;
    if (chipPlugged) {
        bench.plugChip("/dev/hidraw0");
    }
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (chipOpen) {
        bench.openDevice("/DEV/HIDRAW0");
        QVERIFY(dialog.deviceHandle != device::NO_DEVICE);
    }
    if (dialogInCorner) {
        const QRect available = dialog.screen()->availableGeometry();
        dialog.move(available.bottomRight() - QPoint(100, 100));
        QTRY_COMPARE(dialog.frameGeometry().topLeft(), available.bottomRight() - QPoint(100, 100));
    }
    const QString title = QString::fromUtf8(MESSAGE_BOX_TITLE);
    // The same box as Qt sizes it by itself.
    QMessageBox plain(QMessageBox::NoIcon, title, text, QMessageBox::Ok, &dialog);
    plain.show();
    const QSize plainSize = plain.size();
    plain.hide();

    QString seen;
    QString wrong;
    QSize size;
    whileModal([&] { QTest::mouseClick(bench.control<QPushButton>(button), Qt::LeftButton); },
               [&](QWidget& window) {
                   auto* box = qobject_cast<QMessageBox*>(&window);
                   if (box == nullptr) {
                       wrong = QStringLiteral("not a message box");
                       return;
                   }
                   seen = box->windowTitle() + "|" + box->text();
                   size = box->size();
                   wrong = misplacement(*box, dialog.frameGeometry());
               });
    QCOMPARE(seen, title + "|" + text);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const int captionWidth = captionFitWidth(title, QApplication::font());
    QVERIFY2(size.width() >= captionWidth,
             qPrintable(QStringLiteral("%1 < %2").arg(size.width()).arg(captionWidth)));
    QVERIFY(size.width() >= plainSize.width());
    // Made wider, never taller (a text Qt would wrap may fit on one line then).
    QVERIFY2(size.height() <= plainSize.height(),
             qPrintable(QStringLiteral("%1 > %2").arg(size.height()).arg(plainSize.height())));
}

void TestDialogOnScreen::aboutBox() {
    DialogBench bench;
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize templateSize = AboutDialog().size();

    QString wrong;
    QString title;
    QSize size;
    whileModal([&] { dialog.onSysCommand(IDM_ABOUT, 0); },
               [&](QWidget& window) {
                   if (qobject_cast<AboutDialog*>(&window) == nullptr) {
                       wrong = QStringLiteral("not the about box");
                       return;
                   }
                   title = window.windowTitle();
                   size = window.size();
                   wrong = misplacement(window, dialog.frameGeometry());
               });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(title, QStringLiteral("关于 OstrelSetCfg"));
    // Its template is wide enough for the caption: the box keeps its size.
    QCOMPARE(size, templateSize.expandedTo(QSize(captionFitWidth(title, QApplication::font()), 0)));
}

void TestDialogOnScreen::tooTallWindow() {
    QDialog window;
    const QRect available = window.screen()->availableGeometry();
    window.setFixedSize(available.width() / 3, available.height() * 2);
    ui::fitWindow(window, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    // Its frame's corner was asked for before it was mapped, its frame taken as none, and it is
    // not moved afterwards: the title bar at the top, centred the other way.
    QCOMPARE(window.frameGeometry().topLeft(),
             fitFrame(available, QMargins(), window.size(), available));
}

void TestDialogOnScreen::placeWhenFramed_data() {
    QTest::addColumn<QString>("asked"); // when placeWhenFramed is called
    QTest::newRow("before the window is shown") << "before show";
    QTest::newRow("shown, not yet exposed") << "after show";
    QTest::newRow("already exposed") << "after exposure";
}

void TestDialogOnScreen::placeWhenFramed() {
    QFETCH(QString, asked);
    QDialog window;
    window.resize(300, 200);
    int calls = 0;
    bool exposedAtCall = false;
    auto ask = [&] {
        ui::placeWhenFramed(window, [&] {
            ++calls;
            exposedAtCall = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
        });
    };
    if (asked == "before show") {
        ask();
    }
    window.show();
    if (asked == "after show") {
        ask();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (asked == "after exposure") {
        ask();
    }
    QTRY_COMPARE(calls, 1);
    QVERIFY(exposedAtCall);
    // Once only: a later showing places nothing.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    QCOMPARE(calls, 1);
}

void TestDialogOnScreen::moveFrame_data() {
    QTest::addColumn<bool>("tooTall"); // taller than the screen's free area
    QTest::newRow("fits") << false;
    QTest::newRow("too tall") << true;
}

void TestDialogOnScreen::moveFrame() {
    QFETCH(bool, tooTall);
    QDialog window;
    const QRect available = window.screen()->availableGeometry();
    window.setFixedSize(available.width() / 2, tooTall ? available.height() * 2 : 100);
    const QPoint first = available.topLeft() + QPoint(20, 0);
    const QPoint second = available.topLeft() + QPoint(60, 0);
    // Before it is shown, too tall or not.
    ui::moveFrame(window, first);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry().topLeft(), first);
    // Shown: moved when it fits, left where it was put before otherwise.
    ui::moveFrame(window, second);
    settle();
    QTRY_COMPARE(window.frameGeometry().topLeft(), tooTall ? first : second);
}

QTEST_MAIN(TestDialogOnScreen)
#include "test_dialog_on_screen.moc"
