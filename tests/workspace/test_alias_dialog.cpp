// The invocation names dialog, against the real runtime and against runtimes
// that misbehave, driven with real keys and clicks.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "link/aliases.h"
#include "shell/i18n.h"
#include "support/test_files.h"
#include "workspace/alias_dialog.h"

using namespace talvenor;

namespace {

// Types and clicks in AliasDialog and compares what it then shows with what the runtime answered.
// One case runs the built runtime; the others get their dialog from dialog_with, whose shell
// script answers "list" with kGoodList and any other command with the reply under test. Commands
// finish in the background, so the tests wait for the first listing before they type, and for the
// new list or the end of busy() before they check the outcome. Buttons are found by their visible
// text, which ties them to the language set at that moment.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QString status_of(QWidget* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("invocationAliasStatus"))->text();
}

// Keeps the row order, so comparing with a QStringList checks order and count as well as the
// names.
QStringList listed(QWidget* dialog) {
    QStringList out;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("customInvocationNames"));
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// The single custom name "old" is what the tests wait for as the sign that the first listing has
// arrived. The text is pasted between single quotes in the shell scripts, so it must not contain
// one itself.
const char kGoodList[] =
    R"({"ok":true,"canonical_id":"talvenor","path":"/names.json","builtins":[{"locale":"en","names":["Talvenor"]}],"custom":["old"],"effective":["Talvenor","old"]})";

}  // namespace

class AliasDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    // Counts up before use, giving fake-1, fake-2 and so on, so no dialog overwrites the script of
    // an earlier one.
    int made_ = 0;

    // A dialog whose runtime is a shell script answering "list" with a good
    // result and "add" with the given reply.
    AliasDialog* dialog_with(const QByteArray& addReply) {
        const QString rt = home.path() + QStringLiteral("/fake-") + QString::number(++made_);
        // The file ends in .ts but holds shell code, because /bin/sh runs it. The exit 0 keeps a
        // "list" call from running on into addReply, which has to print its own JSON or fail.
        testing::write(rt + QStringLiteral("/src/cli.ts"),
                       QByteArray("if [ \"$2\" = list ]; then printf '%s' '") + kGoodList +
                           "'; exit 0; fi\n" + addReply + "\n");
        // rt is captured by value because the function may be called after dialog_with has
        // returned.
        auto* command = new AliasCommand(nullptr, 20000, [rt] {
            return std::pair{QStringLiteral("/bin/sh"), rt};
        });
        // Has no parent to delete it: a test ends it with Escape and waits for the QPointer to
        // clear, or deletes it.
        auto* dialog = new AliasDialog(nullptr, command);
        dialog->show();
        return dialog;
    }

  private Q_SLOTS:
    void initTestCase() {
        set_language(QStringLiteral("en"));
        // The real runtime keeps its list under the configuration folder.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // Child processes inherit both variables, so they are set before the first dialog starts a
        // command. TALVENOR_BUILD_DIR must come from the environment of the test run.
        qputenv("TALVENOR_RUNTIME", qgetenv("TALVENOR_BUILD_DIR") + "/talvenor");
    }
    // Runs before each test and each data row; language_switch_keeps_the_detail_language leaves
    // Korean set.
    void init() { set_language(QStringLiteral("en")); }

    void add_copy_and_remove_with_the_real_runtime() {
        QPointer<AliasDialog> dialog = new AliasDialog;
        dialog->show();
        auto* builtin =
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("builtinInvocationNames"));
        // It lists the names by itself once it is open.
        QTRY_VERIFY_WITH_TIMEOUT(
            builtin->toPlainText().contains(QStringLiteral("ko  ·  탈베노르, 탈베")), 15000);
        // The count covers built-in names too: five of them and no custom one yet, so adding
        // "tlvn" below makes it 6.
        QCOMPARE(status_of(dialog),
                 QStringLiteral("5 saved invocation names · default names are retained."));

        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("invocationAliasInput"));
        QTest::mouseClick(input, Qt::LeftButton);
        // The spaces around the name must be gone by the time it is listed.
        QTest::keyClicks(input, QStringLiteral(" tlvn "));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("tlvn")}, 15000);
        // A successful add empties the field; refused_answers_keep_the_list checks that a failed
        // one leaves the text.
        QVERIFY(input->text().isEmpty());
        QCOMPARE(status_of(dialog),
                 QStringLiteral("6 saved invocation names · default names are retained."));

        QTest::mouseClick(button(dialog, QStringLiteral("Copy AI invocation instructions")),
                          Qt::LeftButton);
        const QString copied = QApplication::clipboard()->text();
        // Built-in names come first and the custom one last. Only the start is compared, so the
        // instructions after the array may change freely.
        QVERIFY2(
            copied.startsWith(QStringLiteral(
                R"(Talvenor invocation names (JSON string array): ["탈베노르","탈베","Talvenor","タルベノール","塔尔维诺","tlvn"])")),
            qPrintable(copied));

        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("customInvocationNames"));
        QPushButton* remove = button(dialog, QStringLiteral("Remove selected alias"));
        QVERIFY(!remove->isEnabled());
        // The click goes to the viewport because visualItemRect gives viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        // An empty list is not enough: Escape is ignored while a command runs, so busy() has to
        // clear as well.
        QTRY_VERIFY_WITH_TIMEOUT(listed(dialog).isEmpty() && !dialog->busy(), 15000);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(dialog.isNull());
    }

    // Spaces alone count as no name, whether confirmed by button or by Return. busy() can be
    // checked without waiting, since a real name sets it as soon as Return is pressed, as
    // escape_waits_for_the_running_command shows.
    void blank_names_cannot_be_added() {
        QPointer<AliasDialog> dialog = dialog_with("exit 9");
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("old")}, 10000);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("invocationAliasInput"));
        QTest::keyClicks(input, QStringLiteral("   "));
        QVERIFY(!button(dialog, QStringLiteral("Add"))->isEnabled());
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!dialog->busy());
        delete dialog;
    }

    // The first two replies exit with 0 and say ok, yet are refused for their content: a foreign
    // canonical_id, and a number in custom. The third exits with 1, and its own message still
    // reaches the status line.
    void refused_answers_keep_the_list_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QTest::newRow("another product's answer")
            << QByteArray(
                   R"(printf '%s' '{"ok":true,"canonical_id":"other","path":"/p","builtins":[],"custom":[],"effective":[]}')")
            << "Your input and existing list are retained. Cannot read the invocation-name result.";
        QTest::newRow("custom is not a list of strings")
            << QByteArray(
                   R"(printf '%s' '{"ok":true,"canonical_id":"talvenor","path":"/p","builtins":[],"custom":[1],"effective":[]}')")
            << "Your input and existing list are retained. Cannot read the invocation-name result.";
        QTest::newRow("the core says why")
            << QByteArray(R"(printf '%s' '{"ok":false,"error":{"message":"too long"}}'; exit 1)")
            << "Your input and existing list are retained. too long";
    }
    void refused_answers_keep_the_list() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        QPointer<AliasDialog> dialog = dialog_with(reply);
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("old")}, 10000);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("invocationAliasInput"));
        QTest::keyClicks(input, QStringLiteral("new"));
        QTest::keyClick(input, Qt::Key_Return);
        // The list is expected to stay the same, so only busy() can tell that the reply has been
        // handled.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 10000);
        QCOMPARE(status_of(dialog), status);
        QCOMPARE(listed(dialog), QStringList{QStringLiteral("old")});
        QCOMPARE(input->text(), QStringLiteral("new"));
        delete dialog;
    }

    void escape_waits_for_the_running_command() {
        // The one-second sleep leaves time to try closing while the command runs. The reply is a
        // good one, so the dialog then becomes idle and the second Escape can close it.
        QPointer<AliasDialog> dialog =
            dialog_with(QByteArray("sleep 1; printf '%s' '") + kGoodList + "'");
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("old")}, 10000);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("invocationAliasInput"));
        QTest::keyClicks(input, QStringLiteral("x"));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(dialog->busy());
        QVERIFY(!input->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        QCoreApplication::processEvents();
        QVERIFY(!dialog.isNull());
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 10000);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(dialog.isNull());
    }

    // The reply carries no error message, so the dialog supplies its own English detail. After the
    // switch the sentence before it turns Korean, while the detail keeps the language it had when
    // the command failed.
    void language_switch_keeps_the_detail_language() {
        QPointer<AliasDialog> dialog = dialog_with(R"(printf '%s' '{"ok":false}')");
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), QStringList{QStringLiteral("old")}, 10000);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("invocationAliasInput"));
        QTest::keyClicks(input, QStringLiteral("new"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 10000);
        set_language(QStringLiteral("ko"));
        QCOMPARE(status_of(dialog),
                 QStringLiteral("입력과 기존 목록을 유지했습니다. Cannot save invocation names. "
                                "Refresh to check the state."));
        QVERIFY(button(dialog, QStringLiteral("새로고침")));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("호출 이름·약칭"));
        delete dialog;
    }
};

QTEST_MAIN(AliasDialogTest)
#include "test_alias_dialog.moc"
