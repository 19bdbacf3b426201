// Renders the document workspace with real data from the real writer and saves
// PNGs for every theme and language, so anyone can look at every screen:
//   talvenor_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "controller/controller.h"
#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {
bool wait_for(const std::function<bool()>& ready, int ms = 30000) {
    return QTest::qWaitFor(ready, ms);
}

void save(QWidget& w, const QString& folder, const QString& name, QSize size) {
    w.resize(size);
    QTest::qWait(150);
    QApplication::processEvents();
    const QString path =
        folder + "/" + name + QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
    if (!w.grab().save(path))
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvenor_screenshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    const QString project = tmp.path() + "/screens";

    // One real project, made by the real writer; the same window is then shown
    // in every theme and language, which also exercises live switching.
    set_language("ko");
    WorkspaceWindow w;
    w.choose_folder = [&](QWidget*, const QString&) { return std::optional<QString>(project); };
    w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("포스터 초안 · Poster draft"));
    };
    w.show();
    w.new_document();
    MainWindow* page = w.active_page();
    if (!wait_for([&] { return page->_state.editable && !page->_state.items.empty(); })) {
        std::fprintf(stderr, "the writer did not create the project: %s\n",
                     qPrintable(page->status_text()));
        return 1;
    }
    auto* tree = page->findChild<ButtonRows*>(QStringLiteral("objectTree"));
    if (tree->count() > 1) tree->setCurrentRow(1);

    for (const char* language : {"ko", "en"}) {
        for (const char* theme : {"paper", "graphite", "midnight"}) {
            set_language(QString::fromLatin1(language));
            apply_theme(&app, QString::fromLatin1(theme));
            const QString tag = QStringLiteral("%1-%2").arg(theme, language);
            {
                WorkspaceWindow empty;
                empty.show();
                save(empty, out, "empty-" + tag, {1280, 800});
                empty.shutdown();
            }
            w.tabs()->setCurrentWidget(page);
            save(w, out, "document-" + tag, {1280, 800});
            save(w, out, "document-" + tag, {980, 650});
        }
    }
    page->show_conflict(tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 보내지 "
                                          "않고 같은 요청의 결과만 다시 확인할 수 있습니다.")),
                        true);
    save(w, out, "uncertain-midnight-en", {1280, 800});
    w.shutdown();
    return 0;
}
