// Qt's own texts in Simplified Chinese whatever the locale: the standard button of the program's
// message boxes reads "确定", as the about box's does.

#include "app/config_app.h"
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestQtTranslation : public QObject {
    Q_OBJECT
private slots:
    void standardButtonsInChinese();
};

void TestQtTranslation::standardButtonsInChinese() {
    QWidget owner;
    owner.show();
    QString buttonText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok != nullptr);
        buttonText = ok->text();
        ok->click();
    });
    ui::showMessage(&owner, QStringLiteral("设置成功!"));
    QCOMPARE(buttonText, QStringLiteral("确定"));
}

int main(int argc, char** argv) {
    // An English locale: the translation must not depend on it.
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANGUAGE", "en");
    ConfigApp application(argc, argv);
    TestQtTranslation test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qt_translation.moc"
