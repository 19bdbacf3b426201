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

#include "audio/editor/audio_editor.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "link/rpc.h"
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

// A four-track arrangement of sox-made tones, placed by a second client of the
// same writer the way an AI tool would, so the audio screen shows real
// waveforms, fades and gains that the writer really keeps.
bool arrange_sound(const QString& project, const QString& sid) {
    const QString in = project + "/in/audio-inputs/screens";
    QDir().mkpath(in);
    const struct {
        const char* file;
        QStringList synth;
    } tones[] = {{"lead.wav", {"3", "sine", "440", "tremolo", "3", "60", "gain", "-4"}},
                 {"pad.wav", {"6", "sine", "220", "sine", "277", "gain", "-10"}},
                 {"bass.wav", {"4", "square", "55", "gain", "-14"}},
                 {"clicks.wav", {"2", "pluck", "880", "gain", "-3"}}};
    for (const auto& t : tones) {
        QProcess sox;
        sox.start(
            QStringLiteral("sox"),
            QStringList{"-n", "-r", "44100", "-c", "2", in + "/" + t.file, "synth"} + t.synth);
        if (!sox.waitForFinished(30000) || sox.exitCode() != 0) return false;
    }
    try {
        McpClient client(project, std::nullopt, {}, sid);
        const auto apply = [&](const Json& ops) {
            Json edit =
                client.call(QStringLiteral("doc"), Json{{"action", "status"}})["edit_context"];
            edit.erase("shared");
            edit["request_id"] = new_uuid4().toStdString();
            client.call(QStringLiteral("apply"),
                        Json{{"audio_ops", ops}, {"edit", edit}, {"note", "arrange"}});
        };
        const auto track = [](const char* id, const char* name, double gain) {
            return Json{{"op", "track_add"},
                        {"track",
                         {{"id", id},
                          {"name", name},
                          {"gain", gain},
                          {"mute", false},
                          {"solo", false},
                          {"clips", Json::array()}}}};
        };
        apply(Json::array(
            {Json{{"op", "track_update"}, {"track_id", "track_1"}, {"changes", {{"name", "Lead"}}}},
             track("pad", "Pad", 0.8), track("bass", "Bass", 1.5),
             track("clicks", "Clicks", 0.5)}));
        const char* ids[] = {"track_1", "pad", "bass", "clicks"};
        for (int i = 0; i < 4; ++i)
            apply(
                Json::array({Json{{"op", "asset_import"},
                                  {"path", "in/audio-inputs/screens/" + std::string(tones[i].file)},
                                  {"asset_id", "asset_" + std::to_string(i)},
                                  {"clip_id", "clip_" + std::to_string(i)},
                                  {"start_sample", 0},
                                  {"track_id", ids[i]}}}));
        apply(Json::array(
            {Json{{"op", "clip_move"},
                  {"track_id", "track_1"},
                  {"clip_id", "clip_0"},
                  {"timeline_start", 96000}},
             Json{{"op", "clip_update"},
                  {"track_id", "track_1"},
                  {"clip_id", "clip_0"},
                  {"changes", {{"fade_in", 24000}, {"fade_out", 48000}}}},
             Json{{"op", "clip_update"},
                  {"track_id", "pad"},
                  {"clip_id", "clip_1"},
                  {"changes", {{"fade_in", 96000}, {"fade_out", 96000}, {"gain", 1.5}}}},
             Json{{"op", "clip_move"},
                  {"track_id", "bass"},
                  {"clip_id", "clip_2"},
                  {"timeline_start", 192000}},
             Json{{"op", "clip_split"},
                  {"track_id", "clicks"},
                  {"clip_id", "clip_3"},
                  {"at_sample", 48000},
                  {"new_clip_id", "clip_3b"}},
             Json{{"op", "clip_move"},
                  {"track_id", "clicks"},
                  {"clip_id", "clip_3b"},
                  {"timeline_start", 336000}},
             Json{{"op", "track_update"}, {"track_id", "clicks"}, {"changes", {{"mute", true}}}}}));
        client.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arranging the sound failed: %s\n", e.what());
        return false;
    }
    return true;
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
    // The audio screen: a real four-track arrangement, one clip selected.
    w.choose_folder = [&](QWidget*, const QString&) {
        return std::optional<QString>(tmp.path() + "/sound");
    };
    w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("저녁 소리 · Evening sound"));
    };
    w.new_document(QStringLiteral("audio"));
    MainWindow* sound = w.active_page();
    auto* audio = qobject_cast<AudioEditor*>(sound->_audio_editor);
    if (!audio || !wait_for([&] { return sound->_state.editable && sound->_state.audio; }) ||
        !arrange_sound(tmp.path() + "/sound", *sound->_state.sid) || !wait_for([&] {
            return audio->preview_document() && audio->preview_document()->assets.size() == 4 &&
                   audio->preview_document()->tracks[0].clips.front().timeline_start == 96000;
        })) {
        std::fprintf(stderr, "the writer did not arrange the sound: %s\n",
                     qPrintable(sound->status_text()));
    } else {
        w.tabs()->setCurrentWidget(sound);
        QTest::qWait(200);
        const QRectF box =
            audio->timeline()->clip_rect(audio->preview_document()->tracks[1].clips.front(), 1);
        QTest::mouseClick(audio->timeline(), Qt::LeftButton, {}, box.center().toPoint());
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                save(w, out, QStringLiteral("audio-%1-%2").arg(theme, language), {1280, 800});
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
