// Installing and choosing the production engine from a document tab. A shell
// script stands in for the runtime's installer so each outcome can be staged.
#include <QLabel>
#include <QtTest>

#include "controller/controller.h"
#include "shell/i18n.h"
#include "support/test_files.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {

// Triggers the page's install and choose actions with the controller's dialogs replaced by
// lambdas, then reads the outcome from the status text, the error banner and the controller's
// engine path. A temporary folder acts as the runtime: it holds this engine list and a script that
// each install row rewrites. Environment variables point the app at that folder and must be set
// before the first page is made. A marker file touched by the script tells whether the installer
// ran at all.
const char kEngines[] =
    R"({"engines":{"gravelin":{"version":"1.2.3","platforms":{"linux":{"os":"linux",)"
    R"("arch":["x64","arm64"],"url":"https://example.invalid/g.zip","zip_bytes":1572864,)"
    R"("zip_sha256":"00"}}}}})";

// The page is never shown here, so isVisible would be false throughout. isVisibleTo asks instead
// whether the label's parent would appear if the page did.
QString error_text(MainWindow& page) {
    auto* label = page.findChild<QLabel*>(QStringLiteral("errorMessage"));
    return label && label->parentWidget()->isVisibleTo(&page) ? label->text() : QString();
}

}  // namespace

// Each row builds its own page and controller, but the runtime folder is shared, so files written
// by one row are still there for the next.
class EngineChoiceTest : public QObject {
    Q_OBJECT
    QTemporaryDir rt;
    QString marker;

  private Q_SLOTS:
    void initTestCase() {
        // The expected messages below are compared in English.
        set_language(QStringLiteral("en"));
        testing::write(rt.path() + QStringLiteral("/engines.json"), kEngines);
        qputenv("TALVENOR_RUNTIME", rt.path().toUtf8());
        // With the shell in place of Node, the cli.ts each row writes is run as shell commands
        // despite its ending.
        qputenv("TALVENOR_NODE", "/bin/sh");
        marker = rt.path() + QStringLiteral("/installer-ran");
    }

    void install_data() {
        QTest::addColumn<bool>("confirmed");
        // Shell commands placed after the touch of the marker.
        QTest::addColumn<QByteArray>("installer");
        QTest::addColumn<bool>("ran");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // Both texts empty means that the page's status must be the same as before the action.
        QTest::newRow("cancelled at the question")
            << false << QByteArray("echo '{\"ok\":true}'") << false << ""
            << "";
        QTest::newRow("installed")
            << true << QByteArray("echo '{\"ok\":true}'") << true
            << "The production engine is installed. You can open a new project or bundle."
            << "";
        // The script's error output becomes part of the message, including the newline that echo
        // adds.
        QTest::newRow("installer fails")
            << true << QByteArray("echo 'no space left' >&2; exit 3") << true << ""
            << "Engine installation failed. no space left\n";
        // The script exits with success here, so the error comes only from output that is not
        // JSON.
        QTest::newRow("unreadable result") << true << QByteArray("echo 'not json'") << true << ""
                                           << "Cannot read the installation result.";
    }
    void install() {
        QFETCH(bool, confirmed);
        QFETCH(QByteArray, installer);
        QFETCH(bool, ran);
        QFETCH(QString, status);
        QFETCH(QString, error);
        // An earlier row may have left the marker, which would make a cancelled install look as if
        // it had run.
        QFile::remove(marker);
        // The touch comes first so the marker appears even when the installer then exits with 3.
        testing::write(rt.path() + QStringLiteral("/src/cli.ts"),
                       "touch '" + marker.toUtf8() + "'\n" + installer + "\n");
        MainWindow page;
        auto* controller = new Controller(&page);
        QString askedTitle, askedText;
        // Answers in place of a modal question, which would block the test, and keeps what was
        // asked for the comparison.
        controller->dialogs.confirm = [&](QWidget*, const QString& title, const QString& text) {
            askedTitle = title;
            askedText = text;
            return confirmed;
        };
        const QString before = page.status_text();
        page.findChild<QAction*>(QStringLiteral("actionInstallEngine"))->trigger();
        // The plan is shown before anything is fetched.
        QCOMPARE(askedTitle, QStringLiteral("제작 엔진 설치"));
        // 1572864 bytes divided by 1048576 gives the 1.5 MiB shown.
        QCOMPARE(askedText, QStringLiteral("Install Gravelin 1.2.3 production engine.\n"
                                           "Download: 1.5 MiB\n"
                                           "Source: https://example.invalid/g.zip\n\n"
                                           "The file hash will be verified before installation "
                                           "in your app data folder."));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->working, 15000);
        QCOMPARE(QFile::exists(marker), ran);
        QCOMPARE(error_text(page), error);
        // Failing rows leave the status column empty, and for them only the error is compared.
        if (!status.isEmpty()) QCOMPARE(page.status_text(), status);
        if (status.isEmpty() && error.isEmpty()) QCOMPARE(page.status_text(), before);
        // Deleted while the page and the locals that the confirm lambda refers to still exist.
        delete controller;
    }

    void choose_data() {
        QTest::addColumn<QString>("pick");  // relative to the runtime folder
        // "previous" means the pick was refused and the engine set at construction stays.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("error");
        // This is the folder install() writes its script into.
        QTest::newRow("a folder") << "src"
                                  << "previous"
                                  << "Choose the production engine executable.";
        QTest::newRow("nothing there") << "missing"
                                       << "previous"
                                       << "Choose the production engine executable.";
        QTest::newRow("a link to the engine") << "engine-link"
                                              << "gravelin"
                                              << "";
    }
    void choose() {
        QFETCH(QString, pick);
        QFETCH(QString, engine);
        QFETCH(QString, error);
        testing::write(rt.path() + QStringLiteral("/gravelin"), "#!/bin/sh\n");
        // From the second row on the link already exists, and this call then changes nothing.
        QFile::link(rt.path() + QStringLiteral("/gravelin"),
                    rt.path() + QStringLiteral("/engine-link"));
        MainWindow page;
        // The last argument is the engine in use at the start. No such file is created; the path
        // only has to be recognisable afterwards.
        auto* controller = new Controller(&page, std::nullopt, std::nullopt,
                                          rt.path() + QStringLiteral("/previous"));
        controller->dialogs.choose_file = [&](QWidget*, const QString& title, const QString&) {
            // A chooser opened under another title is answered as cancelled, so the pick cannot
            // end up in the wrong dialog.
            if (title != QLatin1String("Choose Gravelin production engine"))
                return std::optional<QString>();
            return std::optional<QString>(rt.path() + QLatin1Char('/') + pick);
        };
        page.findChild<QAction*>(QStringLiteral("actionChooseEngine"))->trigger();
        // An accepted pick is expected as the link's resolved target. The folder is made canonical
        // too, because the temporary path may itself contain links; a refused pick leaves the old
        // path exactly as given.
        const QString expected =
            engine == QLatin1String("previous")
                ? rt.path() + QStringLiteral("/previous")
                : QFileInfo(rt.path()).canonicalFilePath() + QStringLiteral("/gravelin");
        QCOMPARE(controller->engine.value_or(QString()), expected);
        QCOMPARE(error_text(page), error);
        // The status names the target, gravelin, although the file picked was engine-link.
        if (error.isEmpty())
            QCOMPARE(page.status_text(),
                     QStringLiteral("The selected engine will be verified and used when opening "
                                    "the next document: gravelin"));
        delete controller;
    }
};

QTEST_MAIN(EngineChoiceTest)
#include "test_engine_choice.moc"
