// Renders the document workspace with real data from the real writer and saves
// PNGs for every theme and language, so anyone can look at every screen:
//   talvenor_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "controller/controller.h"
#include "music/editor/music_editor.h"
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
            save(w, out, "document-" + tag, {800, 600});
        }
    }
    // A multi-track song imported from a MIDI file that abc2midi makes, so the
    // music screen shows what the writer really keeps of a real file.
    const QString abc = tmp.path() + "/song.abc", mid = tmp.path() + "/Evening song.mid";
    QFile abcFile(abc);
    if (abcFile.open(QIODevice::WriteOnly)) {
        abcFile.write(
            "X:1\nT:Evening song\nM:4/4\nL:1/8\nQ:1/4=96\nK:G\n"
            "V:1 name=\"Melody\"\n"
            "B,2 D2 G3 F | E2 D2 B,4 | C2 E2 A3 G | F2 E2 D4 |\n"
            "[M:3/4] B,2 G,2 A,2 | B,4 D2 | [Q:1/4=80] C2 B,2 A,2 | G,6 |\n"
            "V:2 name=\"Harmony\"\n"
            "G4 B4 | c4 G4 | A4 c4 | d4 A4 | [M:3/4] G4 F2 | G4 B2 | E4 F2 | D6 |\n"
            "V:3 name=\"Bass\"\n"
            "G,,4 D,4 | C,4 G,,4 | A,,4 E,4 | D,4 D,,4 | [M:3/4] E,4 D,2 | G,,4 B,,2 | "
            "C,4 D,2 | G,,6 |\n");
        abcFile.close();
    }
    QProcess abc2midi;
    abc2midi.start(QStringLiteral("abc2midi"), {abc, QStringLiteral("-o"), mid});
    const bool made = abc2midi.waitForFinished(30000) && abc2midi.exitCode() == 0;
    MainWindow* music = nullptr;
    if (!made) {
        std::fprintf(stderr, "abc2midi could not make the song; no music screens\n");
    } else {
        w.choose_folder = [&](QWidget*, const QString&) {
            return std::optional<QString>(tmp.path() + "/song");
        };
        w.ask_text = [](QWidget*, const QString&, const QString&, const QString& initial) {
            return std::optional<QString>(initial);
        };
        w.choose_file = [&](QWidget*, const QString&, const QString&) {
            return std::optional<QString>(mid);
        };
        w.open_blank();
        w.import_music();
        music = w.active_page();
        auto* editor = qobject_cast<MusicEditor*>(music->_music_editor);
        if (!editor || !wait_for([&] {
                return music->_state.mode == QLatin1String("music") && music->_state.music &&
                       editor->working_document();
            })) {
            std::fprintf(stderr, "the writer did not open the song: %s\n",
                         qPrintable(music->status_text()));
            music = nullptr;
        } else {
            // The busiest track made active and its fourth note selected, as
            // a person would do it by clicking.
            const auto doc = editor->working_document();
            const MusicTrack* busiest = &doc->tracks.front();
            for (const MusicTrack& t : doc->tracks)
                if (t.notes.size() > busiest->notes.size()) busiest = &t;
            auto* rows = editor->findChild<ButtonRows*>(QStringLiteral("musicTracks"));
            for (int i = 0; i < rows->count(); ++i)
                if (rows->item(i)->data(0, Qt::UserRole).toString().toStdString() == busiest->id)
                    QTest::mouseClick(rows->item(i), Qt::LeftButton);
            if (busiest->notes.size() > 3) {
                const QPointF at = editor->roll()->note_rect(busiest->notes[3]).center();
                QTest::mouseClick(editor->roll(), Qt::LeftButton, {}, at.toPoint());
            }
        }
    }
    if (music) {
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                w.tabs()->setCurrentWidget(music);
                save(w, out, QStringLiteral("music-%1-%2").arg(theme, language), {1280, 800});
            }
        w.tabs()->setCurrentWidget(page);
    }

    page->show_conflict(tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 보내지 "
                                          "않고 같은 요청의 결과만 다시 확인할 수 있습니다.")),
                        true);
    save(w, out, "uncertain-midnight-en", {1280, 800});
    w.shutdown();
    return 0;
}
