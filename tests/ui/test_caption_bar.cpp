// The caption bar the program draws itself where the compositor leaves title bars to it: the
// buttons its window's flags ask for and never maximise, the whole caption in its width, the
// window's width followed, a right-click asking for the window's menu, close closing. (On
// Wayland itself, tests/wayland runs it under a compositor.) And a message box is a dialog,
// modal on the window that shows it, on every platform.

#include "ui/caption_bar.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using ui::CaptionBar;

namespace {

// A frameless dialog with a close box, 300 x 100, given a caption bar and shown.
CaptionBar* captionedWindow(QDialog& window) {
    window.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    window.resize(300, 100);
    auto* bar = new CaptionBar(&window);
    window.show();
    return bar;
}

} // namespace

class TestCaptionBar : public QObject {
    Q_OBJECT
private slots:
    void buttonsFollowTheFlags_data();
    void buttonsFollowTheFlags();
    void wholeCaptionAndWindowWidth();
    void rightClickAsksForTheMenu();
    void closeButtonClosesTheWindow();
    void messageBoxIsADialogModalOnItsOwner();
};

void TestCaptionBar::buttonsFollowTheFlags_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("minimize");
    const Qt::WindowFlags base = Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint;
    QTest::newRow("close box only") << int(base | Qt::WindowCloseButtonHint) << true << false;
    QTest::newRow("minimise and close")
        << int(base | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) << true << true;
    // Maximise is never offered, whatever the flags say: the window's size is fixed.
    QTest::newRow("maximise asked for")
        << int(base | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint) << true << false;
    QTest::newRow("no buttons") << int(base) << false << false;
}

void TestCaptionBar::buttonsFollowTheFlags() {
    QFETCH(int, flags);
    QFETCH(bool, close);
    QFETCH(bool, minimize);
    QDialog window;
    window.setWindowFlags(Qt::WindowFlags(flags));
    auto* bar = new CaptionBar(&window);
    QCOMPARE(bar->closeButton() != nullptr, close);
    QCOMPARE(bar->minimizeButton() != nullptr, minimize);
    QCOMPARE(bar->findChildren<QToolButton*>().size(), qsizetype(close) + qsizetype(minimize));
    if (close) {
        QCOMPARE(bar->closeButton()->accessibleName(), QStringLiteral("关闭"));
    }
}

void TestCaptionBar::wholeCaptionAndWindowWidth() {
    QDialog window;
    window.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QStringLiteral("关于 OstrelSetCfg"));
    window.setFixedSize(400, 120);
    auto* bar = new CaptionBar(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int captionWidth = bar->fontMetrics().horizontalAdvance(window.windowTitle());
    QVERIFY(bar->minimumSizeHint().width() > captionWidth + 2 * bar->closeButton()->width());
    QCOMPARE(bar->geometry(), QRect(0, 0, 400, bar->sizeHint().height()));
    QVERIFY(bar->closeButton()->geometry().right() < 400);
    // A longer title asks for more room.
    const int before = bar->minimumSizeHint().width();
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" 1.0 版"));
    QVERIFY(bar->minimumSizeHint().width() > before);
    window.setFixedSize(500, 120);
    QCOMPARE(bar->width(), 500);
    QVERIFY(bar->closeButton()->geometry().right() > 400);
}

void TestCaptionBar::rightClickAsksForTheMenu() {
    QDialog window;
    CaptionBar* bar = captionedWindow(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy menu(bar, &CaptionBar::menuRequested);
    QTest::mouseClick(bar, Qt::RightButton, {}, QPoint(40, 5));
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu.first().first().toPoint(), bar->mapToGlobal(QPoint(40, 5)));
    QVERIFY(window.isVisible());
}

void TestCaptionBar::closeButtonClosesTheWindow() {
    QDialog window;
    CaptionBar* bar = captionedWindow(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy rejected(&window, &QDialog::rejected);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QCOMPARE(rejected.size(), 1);
}

void TestCaptionBar::messageBoxIsADialogModalOnItsOwner() {
    QDialog owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    Qt::WindowType type = Qt::Widget;
    Qt::WindowFlags flags;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QString title;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        type = box->windowType();
        flags = box->windowFlags();
        modality = box->windowModality();
        parent = box->parentWidget();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    ui::showMessage(&owner, QStringLiteral("设置成功!"));
    // Window modality alone would make it a sheet, which a Wayland compositor shows undecorated.
    QCOMPARE(type, Qt::Dialog);
    // Titled, with a close button, and nothing to minimise or maximise a fixed box with.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, &owner);
    QCOMPARE(title, QStringLiteral("OstrelSetCfg"));
}

QTEST_MAIN(TestCaptionBar)
#include "test_caption_bar.moc"
