// The folder chooser takes the path the person typed, with the suggestion list
// showing or not, and asks before creating a folder that does not exist.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/folder_dialog.h"

using namespace talvenor;

namespace {

// Where a person's key press lands: the open suggestion list, else the focused field.
QWidget* key_target() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    return QApplication::focusWidget();
}

}  // namespace

class TestFolderDialog : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Relative names are resolved against "start", the folder the dialog shows. Rows with an
    // answer expect the creation question, and "-" means that no folder is returned.
    void typed_path_data() {
        QTest::addColumn<QString>("typed");  // "{root}" stands for the fixture's folder
        QTest::addColumn<bool>("suggestions");
        QTest::addColumn<QString>("answer");    // to the "create it?" question; empty: not asked
        QTest::addColumn<QString>("expected");  // relative to the fixture; "-" for cancelled
        QTest::newRow("existing absolute path, suggestions showing")
            << "{root}/elsewhere/target" << true << ""
            << "elsewhere/target";
        QTest::newRow("existing name beside the shown folder's folders") << "inner" << true << ""
                                                                         << "start/inner";
        QTest::newRow("nothing typed takes the folder shown") << "" << false << ""
                                                              << "start";
        QTest::newRow("new name, create it") << "fresh" << false << "yes"
                                             << "start/fresh";
        // Neither "made" nor "deeper" exists yet, so the missing parent has to be created as well.
        QTest::newRow("new absolute path, create it")
            << "{root}/elsewhere/made/deeper" << false << "yes"
            << "elsewhere/made/deeper";
        QTest::newRow("new name, do not create") << "fresh" << false << "no"
                                                 << "-";
        // A regular file cannot contain a folder, so creation fails even after "yes". This is the
        // one row that expects the warning box.
        QTest::newRow("new path under a file, cannot be made")
            << "{root}/plain.txt/sub" << false << "yes"
            << "-";
    }
    // Runs the real dialog for each row. choose_folder() does not return until the dialog is
    // finished, so the typing and clicking are queued on timers beforehand and fire while it is
    // open. They leave their findings in local variables, which are checked once the call is over.
    void typed_path() {
        QFETCH(QString, typed);
        QFETCH(bool, suggestions);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir base(root.path());
        QVERIFY(base.mkpath("start/inner"));
        QVERIFY(base.mkpath("start/other"));
        QVERIFY(base.mkpath("elsewhere/target"));
        QFile plain(base.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The rows are written before the temporary folder exists, so its path is filled in here.
        typed.replace("{root}", root.path());
        // Works out the full path that the question and the warning must name. "fresh" becomes
        // <root>/start/fresh, while an absolute path stays as typed.
        const QString asked_path =
            QDir::cleanPath(QDir(base.filePath("start")).absoluteFilePath(typed));

        QWidget window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        // The keyboard steps depend on focus, which needs an active window first.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // A dialog left open by a failed step is closed, so a failure cannot hang the run.
        QTimer watchdog;
        watchdog.setInterval(15000);
        connect(&watchdog, &QTimer::timeout, [] {
            while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        watchdog.start();

        bool driven = false;
        bool still_open = false;
        QString question;
        QString warning;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<FolderDialog*>(QApplication::activeModalWidget());
            // A failed check inside the lambda returns from the lambda only. The dialog then stays
            // open until the watchdog closes it, and "driven" stays false, which fails the test
            // after choose_folder() returns.
            QVERIFY(dialog);
            dialog->setDirectory(base.filePath("start"));
            // The child is looked up by the object name that Qt's own widget-based file dialog
            // uses, as is "buttonBox" further down. A native system dialog would have no such
            // children.
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(edit);
            QTRY_VERIFY(QApplication::focusWidget() == edit);
            QTest::keyClicks(edit, typed);
            // Makes sure that no suggestion has altered the typed text before Return is pressed.
            QCOMPARE(edit->text(), typed);
            // The suggestion list opens some time after the typing, so its visibility is polled.
            if (suggestions) QTRY_VERIFY(edit->completer()->popup()->isVisible());
            if (!answer.isEmpty()) {
                // Queued before Return is pressed, so that it can still fire if the question box
                // holds up that key press until it is answered.
                QTimer::singleShot(0, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    // Returning here leaves "question" empty, which the final check on the asked
                    // path reports.
                    if (!box || box->icon() != QMessageBox::Question) return;
                    question = box->text();
                    // A folder that cannot be made is reported in a box of its own.
                    QTimer::singleShot(0, [&] {
                        auto* failed =
                            qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        if (!failed || failed->icon() != QMessageBox::Warning) return;
                        warning = failed->text();
                        QTest::mouseClick(failed->button(QMessageBox::Ok), Qt::LeftButton);
                    });
                    QTest::mouseClick(
                        box->button(answer == "yes" ? QMessageBox::Yes : QMessageBox::No),
                        Qt::LeftButton);
                });
            }
            QTest::keyClick(key_target(), Qt::Key_Return);
            QTest::qWait(50);
            if (expected == "-") {
                // Visibility is noted before Cancel is clicked: refusing or failing to create a
                // folder must leave the dialog open for another try. Cancel then lets
                // choose_folder() return.
                still_open = dialog->isVisible();
                auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
                QVERIFY(buttons);
                QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            }
            // Reached only when none of the checks above returned early.
            driven = true;
        });
        const auto chosen = choose_folder(&window, "Folder for the new project");
        QVERIFY(driven);

        if (expected == "-") {
            QVERIFY(!chosen);
        } else {
            QVERIFY(chosen);
            QCOMPARE(QDir::cleanPath(*chosen), QDir::cleanPath(base.filePath(expected)));
        }
        if (!answer.isEmpty()) QVERIFY2(question.contains(asked_path), qPrintable(question));
        // Looks at the disk itself: a chosen folder must exist, and a refused or impossible one
        // must not have been created.
        QCOMPARE(QFileInfo(asked_path).isDir(), expected != "-");
        // The warning must name the path in the "yes" row that fails; in the other rows the text
        // is empty and the check expects false.
        QCOMPARE(warning.contains(asked_path), answer == "yes" && expected == "-");
        if (expected == "-") QVERIFY(still_open);
    }
};

QTEST_MAIN(TestFolderDialog)
#include "test_folder_dialog.moc"
