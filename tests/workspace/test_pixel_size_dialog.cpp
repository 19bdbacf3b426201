// The canvas size asked before a new pixel document: typed sizes anywhere in
// 1–128 per side, the two presets, and a plain refusal of anything else, with
// the dialog driven by keys and clicks as a person drives it.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "shell/i18n.h"
#include "workspace/pixel_size_dialog.h"

using namespace talvenor;

// Checks that the size dialog either closes with an accepted size or stays open with its error
// showing. typed_sizes fills both fields and confirms with Return or the create button, while
// presets_make_square_canvases needs only a click on a preset. Each data row builds its own
// dialog, so no text or error carries over from the row before.
class PixelSizeDialogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // A refused row of typed_sizes ends in Korean, and the next row compares English text again.
    void init() { set_language("en"); }

    void typed_sizes_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<QSize>("expected");  // invalid: refused
        QTest::newRow("24 x 24") << "24"
                                 << "24" << false << QSize(24, 24);
        QTest::newRow("smallest") << "1"
                                  << "1" << true << QSize(1, 1);
        QTest::newRow("largest, not square") << "128"
                                             << "7" << false << QSize(128, 7);
        // Spaces around a number are dropped: " 16 " counts as 16.
        QTest::newRow("spaces around") << " 16 "
                                       << "9" << true << QSize(16, 9);
        // A default QSize is -1 by -1, so isValid() is false and the row takes the refusal branch.
        QTest::newRow("zero") << "0"
                              << "32" << false << QSize();
        // This row and the next exceed the limit on one side only, so each field's upper bound is
        // tested by itself; 128 passes above.
        QTest::newRow("one too wide") << "129"
                                      << "32" << false << QSize();
        QTest::newRow("one too tall") << "32"
                                      << "129" << true << QSize();
        QTest::newRow("negative") << "-4"
                                  << "4" << false << QSize();
        QTest::newRow("not a number") << "abc"
                                      << "4" << false << QSize();
        // Refused outright, not cut down to 12.
        QTest::newRow("fraction") << "12.5"
                                  << "4" << false << QSize();
        QTest::newRow("empty height") << "12"
                                      << "" << false << QSize();
    }
    void typed_sizes() {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(bool, byReturn);
        QFETCH(QSize, expected);
        PixelSizeDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* w = dialog.findChild<QLineEdit*>("pixelSizeWidth");
        auto* h = dialog.findChild<QLineEdit*>("pixelSizeHeight");
        auto* error = dialog.findChild<QLabel*>("pixelSizeError");
        QVERIFY(w && h && error);
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::keyClicks(w, width);
        QTest::mouseClick(h, Qt::LeftButton);
        QTest::keyClicks(h, height);
        // Both ways of confirming are used with good and with bad sizes, so neither can skip the
        // check.
        if (byReturn)
            QTest::keyClick(h, Qt::Key_Return);
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>("pixelSizeCreate"), Qt::LeftButton);
        // Lets pending events run before the dialog's state is read.
        QTest::qWait(20);
        if (expected.isValid()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Compares against a filled optional, so a missing size fails as well as a wrong one.
            QCOMPARE(dialog.chosen(), std::optional<QSize>(expected));
            QVERIFY(!dialog.isVisible());
        } else {
            QVERIFY(dialog.isVisible());
            QVERIFY(!dialog.chosen());
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(),
                     QString("Width and height must be whole numbers from 1 to 128."));
            // The refusal follows a language switch like every other text.
            set_language("ko");
            QCOMPARE(error->text(), QString("너비와 높이는 1에서 128 사이의 정수로 입력하세요."));
        }
    }

    void presets_make_square_canvases_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("side");
        QTest::newRow("32") << "pixelSizePreset32" << 32;
        QTest::newRow("64") << "pixelSizePreset64" << 64;
    }
    // The 500 typed as width is out of range and the height stays untouched, so typed input would
    // be refused here. Being accepted with side by side, such as 32 by 32, shows that the preset
    // ignores both fields.
    void presets_make_square_canvases() {
        QFETCH(QString, button);
        QFETCH(int, side);
        PixelSizeDialog dialog;
        dialog.show();
        // Typed keys need an active window, so the test waits for it first.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Whatever was typed, a preset is the size asked for.
        QTest::keyClicks(dialog.findChild<QLineEdit*>("pixelSizeWidth"), "500");
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        QTest::qWait(20);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.chosen(), std::optional<QSize>(QSize(side, side)));
    }
};

QTEST_MAIN(PixelSizeDialogTest)
#include "test_pixel_size_dialog.moc"
