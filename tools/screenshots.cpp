// Renders the document workspace with real data from the real writer and saves
// PNGs for every theme and language, so anyone can look at every screen:
//   talvenor_screenshots <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "audio/editor/audio_editor.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "link/rpc.h"
#include "music/editor/music_editor.h"
#include "pixel/editor/pixel_editor.h"
#include "recording/panel/recording_panel.h"
#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "store/native_session.h"
#include "ui/ai_control_panel.h"
#include "ui/image_region_view.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/vector_canvas.h"
#include "workspace/connect_dialog.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {
// Drives the application's own windows through a fixed run of scenes and grabs each one to a PNG:
// the poster and the sprite, then a song, a sound arrangement, the image inputs, the connect
// window, a recording and an unconfirmed change. Edits land asynchronously, so a scene polls the
// page state through this helper, which keeps the event loop running, before it relies on a
// result. One workspace window is shared from start to end, so scenes put back tabs, hooks or
// selections that later ones need. The order matters: the inputs scene starts the agent that the
// connect window shows. Without the poster or the sprite the run ends; a later scene that fails is
// reported and skipped.
bool wait_for(const std::function<bool()>& ready, int ms = 30000) {
    return QTest::qWaitFor(ready, ms);
}

// The requested size becomes part of the file name, so a caller can pass one name for several
// sizes: "document-paper-ko" at 980 by 650 is written as document-paper-ko-980x650.png. A file
// that cannot be saved is reported on stderr and the run goes on.
void save(QWidget& w, const QString& folder, const QString& name, QSize size) {
    w.resize(size);
    // The wait runs the event loop, so the layout and repaints caused by the resize are done
    // before the grab.
    QTest::qWait(150);
    QApplication::processEvents();
    const QString path =
        folder + "/" + name + QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
    if (!w.grab().save(path))
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}
// A 64 × 64 sprite with 4 layers and 6 frames, drawn through the pixel
// editor's own draft and applied by the real writer in one revision.
MainWindow* make_sprite(WorkspaceWindow& w, const QString& folder) {
    // These hooks answer the folder and name questions, so new_document can run with nobody at the
    // screen. The folder is captured by value because the hook stays in the window after this
    // function has returned, when the reference parameter may be gone.
    w.choose_folder = [folder](QWidget*, const QString&) { return std::optional<QString>(folder); };
    w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("걷는 고양이 · Walking cat"));
    };
    w.new_document(QStringLiteral("pixel"), QSize(64, 64));
    MainWindow* page = w.active_page();
    auto* editor = qobject_cast<PixelEditor*>(page->editor_for(QStringLiteral("pixel")));
    // Both conditions are needed: the code below reads frames and layers out of the pixel state
    // and then edits them. A page without a pixel editor fails at once, without waiting.
    if (!editor || !wait_for([&] { return page->_state.editable && page->_state.pixel; })) {
        std::fprintf(stderr, "the writer did not create the sprite: %s\n",
                     qPrintable(page->status_text()));
        return nullptr;
    }
    // The ids of the starting frame and layer are read from the created document instead of being
    // assumed. They are copied as strings, so a later change of the page state cannot pull them
    // away while the draft is being built.
    const std::string first = page->_state.pixel->frames.front().id;
    const std::string ground = page->_state.pixel->layers.front().id;
    std::vector<std::string> frames{first};
    bool ok = true;
    // Once one append fails, ok stays false and the && skips the remaining ones, so the callers
    // need no check of their own. The result is looked at once, after the draft is submitted.
    const auto add = [&](Json op) { ok = ok && editor->_append(op); };
    for (const char* layer : {"body", "face", "shine"})
        add(Json{{"op", "layer_add"}, {"layer_id", layer}, {"name", layer}});
    // Each new frame duplicates the one before it: walk1 copies the starting frame, walk2 copies
    // walk1, up to walk5, which makes six. This happens after the layers are added and before
    // anything is drawn, so no drawn pose is carried into the next frame.
    for (int f = 1; f < 6; ++f) {
        frames.push_back("walk" + std::to_string(f));
        add(Json{{"op", "frame_duplicate"},
                 {"frame_id", frames[static_cast<std::size_t>(f - 1)]},
                 {"new_frame_id", frames.back()}});
    }
    // Turns a bare shape into a full operation: its "op" names the operation, and its other keys
    // are merged in beside the frame and layer ids. The shape is taken by value, so the erase
    // touches only this copy.
    const auto draw = [&](const std::string& frame, const std::string& layer, Json shape) {
        Json op{{"op", shape["op"]}, {"frame_id", frame}, {"layer_id", layer}};
        shape.erase("op");
        op.update(shape);
        add(op);
    };
    for (int f = 0; f < 6; ++f) {
        const std::string& id = frames[static_cast<std::size_t>(f)];
        // bob runs 0, 1, 0, 1, 0, 1 and step runs 0, 3, 6, 0, 3, 6. Periods of two and three meet
        // again only after six frames, so each frame gets its own pair; frame 4, for example, has
        // bob 0 and step 3.
        const int bob = f % 2, step = (f % 3) * 3;
        // Rows 54 to 63, down to the bottom edge of the 64-pixel canvas. The ground does not use
        // bob or step, so it stays still while the figure moves.
        draw(id, ground,
             {{"op", "rect"},
              {"x", 0},
              {"y", 54},
              {"width", 64},
              {"height", 10},
              {"index", 9},
              {"filled", true}});
        draw(id, ground,
             {{"op", "line"}, {"x0", 0}, {"y0", 54}, {"x1", 63}, {"y1", 54}, {"index", 3}});
        draw(id, "body",
             {{"op", "rect"},
              {"x", 16},
              {"y", 26 + bob},
              {"width", 30},
              {"height", 18},
              {"index", 7},
              {"filled", true}});
        // The same box again, unfilled and in another colour index. It has to follow the filled
        // one, which would otherwise paint over the outline.
        draw(id, "body",
             {{"op", "rect"},
              {"x", 16},
              {"y", 26 + bob},
              {"width", 30},
              {"height", 18},
              {"index", 1},
              {"filled", false}});
        // Even legs shift left and odd legs right by half of step, with the division cutting
        // toward zero. At step 6 the four legs start at columns 15, 28, 29 and 42; at step 3 the
        // shift is one column. The height shrinks by bob as the top moves down by bob, so the feet
        // keep ending just above row 54, where the ground begins.
        for (int leg = 0; leg < 4; ++leg)
            draw(id, "body",
                 {{"op", "rect"},
                  {"x", 18 + leg * 7 + (leg % 2 ? step : -step) / 2},
                  {"y", 44 + bob},
                  {"width", 3},
                  {"height", 10 - bob},
                  {"index", 1},
                  {"filled", true}});
        // Starts at column 46, the first one past the body's 16 to 45, and moves with it by bob.
        // The far end follows step instead, at row 18, 21 or 24, so the line swings from frame to
        // frame.
        draw(id, "body",
             {{"op", "line"},
              {"x0", 46},
              {"y0", 30 + bob},
              {"x1", 56},
              {"y1", 18 + step},
              {"index", 1}});
        draw(id, "face",
             {{"op", "rect"},
              {"x", 6},
              {"y", 14 + bob},
              {"width", 18},
              {"height", 16},
              {"index", 7},
              {"filled", true}});
        draw(id, "face",
             {{"op", "rect"},
              {"x", 6},
              {"y", 14 + bob},
              {"width", 18},
              {"height", 16},
              {"index", 1},
              {"filled", false}});
        // This line and the next start at row 13 + bob, one above the top of the head box at 14 +
        // bob, so they stay attached as the head moves.
        draw(id, "face",
             {{"op", "line"},
              {"x0", 7},
              {"y0", 13 + bob},
              {"x1", 9},
              {"y1", 8 + bob},
              {"index", 1}});
        draw(id, "face",
             {{"op", "line"},
              {"x0", 20},
              {"y0", 13 + bob},
              {"x1", 22},
              {"y1", 8 + bob},
              {"index", 1}});
        draw(id, "shine",
             {{"op", "set_pixels"},
              {"pixels", Json::array({Json{{"x", 11}, {"y", 19 + bob}, {"index", 10}},
                                      Json{{"x", 18}, {"y", 19 + bob}, {"index", 10}},
                                      Json{{"x", 14}, {"y", 24 + bob}, {"index", 6}},
                                      Json{{"x", 15}, {"y", 24 + bob}, {"index", 6}}})}});
        // The frames last 80, 100, 120, 140, 160 and 180 ms, so the frame list has a different
        // duration to show for each.
        add(Json{{"op", "frame_duration"}, {"frame_id", id}, {"duration_ms", 80 + f * 20}});
    }
    // Read before the draft is submitted: a revision above this value, together with an empty
    // draft, is what tells the wait below that the change was applied. If it were read afterwards,
    // a fast answer could already be counted in it and the wait would run out.
    const std::int64_t before = page->_state.doc.value("rev", 0);
    editor->submit_draft();
    if (!ok || !wait_for([&] {
            return !editor->has_draft() && page->_state.doc.value("rev", 0) > before;
        })) {
        std::fprintf(stderr, "the sprite was not applied: %s\n", qPrintable(page->status_text()));
        return nullptr;
    }
    editor->set_tool(QStringLiteral("select"));
    return page;
}

// A four-track arrangement of sox-made tones, placed by a second client of the
// same writer the way an AI tool would, so the audio screen shows real
// waveforms, fades and gains that the writer really keeps.
bool arrange_sound(const QString& project, const QString& sid) {
    const QString in = project + "/in/audio-inputs/screens";
    // sox does not create folders, so this one has to exist first. The import paths further down
    // name the same place relative to the project.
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
        // The effect arguments follow the output file. For bass.wav the call ends in "synth 4
        // square 55 gain -14", which is four seconds of a 55 Hz square wave made quieter by 14 dB.
        // The -n stands for no input file.
        sox.start(
            QStringLiteral("sox"),
            QStringList{"-n", "-r", "44100", "-c", "2", in + "/" + t.file, "synth"} + t.synth);
        // A sox that is not installed also ends here, since waitForFinished returns false for a
        // process that did not start.
        if (!sox.waitForFinished(30000) || sox.exitCode() != 0) return false;
    }
    try {
        McpClient client(project, std::nullopt, {}, sid);
        // Sends one batch of operations as one edit. The edit context is asked for again each
        // time, because every earlier batch has changed the document it describes, and each batch
        // gets a request id of its own.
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
        // A new audio document already has track_1, so that one is renamed and three more are
        // added. This batch goes first because the imports below place their clips on these tracks
        // by id.
        apply(Json::array(
            {Json{{"op", "track_update"}, {"track_id", "track_1"}, {"changes", {{"name", "Lead"}}}},
             track("pad", "Pad", 0.8), track("bass", "Bass", 1.5),
             track("clicks", "Clicks", 0.5)}));
        // Runs parallel to tones: index 0 puts lead.wav on track_1 as asset_0 and clip_0, index 3
        // puts clicks.wav on clicks as asset_3 and clip_3. Changing the order of one list without
        // the other would put sounds on the wrong tracks.
        const char* ids[] = {"track_1", "pad", "bass", "clicks"};
        for (int i = 0; i < 4; ++i)
            apply(
                Json::array({Json{{"op", "asset_import"},
                                  {"path", "in/audio-inputs/screens/" + std::string(tones[i].file)},
                                  {"asset_id", "asset_" + std::to_string(i)},
                                  {"clip_id", "clip_" + std::to_string(i)},
                                  {"start_sample", 0},
                                  {"track_id", ids[i]}}}));
        // The clip ids are the ones given at import. The split has to come before the last
        // clip_move, because it creates the clip_3b that is moved to 336000. The start of 96000
        // given to clip_0 is also what main looks for to know that this batch has reached the
        // window, so the two numbers must be changed together.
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
        // Closed inside the try, so an exception thrown while closing is reported like the others.
        client.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arranging the sound failed: %s\n", e.what());
        return false;
    }
    return true;
}

// Joins the project as an agent (any client name but the app's), so the
// inputs tab has a participant to offer; the writer lists it at the handshake.
std::unique_ptr<QProcess> attach_agent(const QString& project, const QString& sid) {
    // The caller owns the process and has to keep it for as long as the agent should be connected,
    // because destroying a QProcess kills it. A null result means that the agent did not start or
    // did not answer in time.
    auto agent = std::make_unique<QProcess>();
    // TALVENOR_NODE can name the Node program to run, with the one on the PATH as fallback.
    // TALVENOR_RUNTIME has no fallback: it must name the folder that holds src/cli.ts.
    const QString node = qEnvironmentVariable("TALVENOR_NODE", QStringLiteral("node"));
    agent->start(node, {qEnvironmentVariable("TALVENOR_RUNTIME") + "/src/cli.ts", "mcp", "--root",
                        project, "--attach-session", sid});
    if (!agent->waitForStarted(10000)) return nullptr;
    // Over standard input each message is one line of JSON, so the closing newline is what
    // completes it.
    agent->write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"vision-agent","version":"1"}}})"
        "\n");
    // The protocol wants the reply to initialize before the initialized notification is sent, so
    // the first output is awaited here.
    if (!agent->waitForReadyRead(20000)) return nullptr;
    agent->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
    return agent;
}

// The inputs tab with real imports and a confirmed context of two regions.
bool compose_inputs(WorkspaceWindow& w, MainWindow* page, const QString& folder,
                    std::unique_ptr<QProcess>& agent) {
    // Imports go through the controller, while the caller has only its page, so the controller is
    // looked up by its window.
    Controller* controller = nullptr;
    for (Controller* c : w.controllers())
        if (c->window == page) controller = c;
    if (!controller) return false;
    QImage sky(480, 300, QImage::Format_RGB32);
    QPainter p(&sky);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor("#2b5876"));
    g.setColorAt(1, QColor("#f4d58d"));
    p.fillRect(sky.rect(), g);
    p.setBrush(QColor("#fdf6e3"));
    p.drawEllipse(QPointF(360, 90), 40, 40);
    p.setBrush(QColor("#33413e"));
    p.drawPolygon(QPolygonF({QPointF(0, 300), QPointF(150, 160), QPointF(300, 300)}));
    p.end();
    QImage sketch(240, 320, QImage::Format_RGB32);
    sketch.fill(QColor("#f5f1e8"));
    QPainter q(&sketch);
    q.setPen(QPen(QColor("#1f2a44"), 4));
    q.drawRect(30, 40, 180, 120);
    q.drawLine(30, 200, 210, 200);
    q.drawLine(30, 240, 160, 240);
    q.end();
    // Both painters have ended by now, so the images are complete. One is saved as PNG and the
    // other as JPEG at quality 92, so the import meets both formats.
    const QString skyPath = folder + "/Evening sky.png", sketchPath = folder + "/Layout sketch.jpg";
    if (!sky.save(skyPath) || !sketch.save(sketchPath, "JPEG", 92)) return false;
    for (const QString& path : {skyPath, sketchPath}) {
        // The hook answers the import's file question with this picture. It holds its own copy of
        // the path because it stays in the controller after the loop has moved on.
        controller->dialogs.choose_file = [path](QWidget*, const QString&, const QString&) {
            return std::optional<QString>(path);
        };
        // The import is done when the list is longer than before, so the count goes from 0 to 1
        // and then to 2. Waiting here also keeps the second import from starting while the first
        // is under way.
        const std::size_t before =
            page->_state.image_inputs.data.value("assets", Json::array()).size();
        controller->import_image();
        if (!wait_for([&] {
                return page->_state.image_inputs.data.value("assets", Json::array()).size() >
                       before;
            }))
            return false;
    }
    // Stored in the caller's pointer, so the agent stays connected after this function returns,
    // even when a later step here fails.
    agent = attach_agent(page->_state.root, *page->_state.sid);
    InputPanel* panel = page->_input_panel;
    auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
    tabs->setCurrentWidget(panel);
    // The two lists are told apart only by their place among the panel's ButtonRows: 0 is the
    // picture library and 1 the clients. Adding another ButtonRows ahead of them in the panel
    // would shift both.
    auto* clients = panel->findChildren<ButtonRows*>().at(1);
    if (!agent || !wait_for([&] { return clients->count() > 0; })) return false;
    auto* library = panel->findChildren<ButtonRows*>().at(0);
    // Read as left, top, right and bottom, the first region surrounds the circle centred at 360,
    // 90 with radius 40 on the sky, and the second the sketch's rectangle from 30, 40 to 210, 160.
    // They match the pictures as long as the library lists them in import order.
    const Region regions[] = {{250, 20, 470, 170}, {20, 30, 220, 170}};
    for (int i = 0; i < 2; ++i) {
        library->setCurrentRow(i);
        QTest::qWait(50);
        // Emits the preview's signal as if a region had been dragged there. The short wait above
        // gives the row change time to take effect first.
        Q_EMIT panel->preview->region_selected(regions[i]);
        // Buttons are found by their visible label. Passing the Korean source text through tr
        // gives the label in the current language, so the match holds in either one, but changing
        // the source text in the panel means changing it here too.
        for (QPushButton* b : panel->findChildren<QPushButton*>())
            if (b->text() == tr(QStringLiteral("문맥에 포함 / 갱신")).text()) b->click();
    }
    clients->setCurrentRow(0);
    // Goes over every line edit in the panel: one with a limit of 160 characters and "codex" in
    // its placeholder gets "codex", and any other gets "gpt-5". A new field in the panel would be
    // filled as well.
    for (QLineEdit* e : panel->findChildren<QLineEdit*>())
        e->setText(e->maxLength() == 160 && e->placeholderText().contains("codex")
                       ? QStringLiteral("codex")
                       : QStringLiteral("gpt-5"));
    for (QRadioButton* r : panel->findChildren<QRadioButton*>())
        if (r->text() == tr(QStringLiteral("이미지 포함")).text()) r->click();
    // Confirming comes last, after the regions, the client, the text fields and the image choice
    // are set.
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == tr(QStringLiteral("선택한 AI 문맥 확정")).text()) b->click();
    return wait_for(
        [&] { return page->_state.image_inputs.data.value("context", Json()).is_object(); });
}
}  // namespace

// Returns 2 for a missing argument and 1 when the poster or the sprite cannot be made. Later
// scenes that fail only print a message, so 0 does not mean that every picture was written; stderr
// tells which ones are absent.
int main(int argc, char** argv) {
    // Built before argc is tested because Qt takes its own options, such as -platform, out of the
    // arguments. What is left can then be counted and read by position.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvenor_screenshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Holds the projects, the song and the pictures, and is deleted at the end. It is declared
    // before the window, so it is destroyed after it and the files outlast their user.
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
    // Waiting for items as well as for editing makes sure that the object tree and the shape
    // selected below have something to show.
    if (!wait_for([&] { return page->_state.editable && !page->_state.items.empty(); })) {
        std::fprintf(stderr, "the writer did not create the project: %s\n",
                     qPrintable(page->status_text()));
        return 1;
    }
    auto* tree = page->findChild<ButtonRows*>(QStringLiteral("objectTree"));
    if (tree->count() > 1) tree->setCurrentRow(1);
    MainWindow* sprite = make_sprite(w, tmp.path() + "/sprite");
    if (!sprite) return 1;

    for (const char* language : {"ko", "en"}) {
        for (const char* theme : {"paper", "graphite", "midnight"}) {
            // Language and theme are set before the empty window is built, so that one starts in
            // them, while the long-lived window has to switch while it is open.
            set_language(QString::fromLatin1(language));
            apply_theme(&app, QString::fromLatin1(theme));
            const QString tag = QStringLiteral("%1-%2").arg(theme, language);
            {
                WorkspaceWindow empty;
                empty.show();
                save(empty, out, "empty-" + tag, {1280, 800});
                empty.shutdown();
            }
            // Needed on the first pass too, because making the sprite left its tab in front.
            w.tabs()->setCurrentWidget(page);
            save(w, out, "document-" + tag, {1280, 800});
            save(w, out, "document-" + tag, {980, 650});
            save(w, out, "document-" + tag, {1366, 768});
            save(w, out, "document-" + tag, {1600, 1000});
            // The canvas with a selected shape: its outline and eight handles.
            page->_canvas->select_only(QStringLiteral("accent"));
            save(w, out, "canvas-selection-" + tag, {1280, 800});
            // A drawn draft: the shape nudged, its new box dashed, the draft row shown.
            for (int i = 0; i < 4; ++i)
                QTest::keyClick(page->_canvas, Qt::Key_Right, Qt::ShiftModifier);
            save(w, out, "canvas-draft-" + tag, {1280, 800});
            // The same window is used for all six passes. Without dropping the draft, the four
            // nudges would add up from one pass to the next and the plain document screens would
            // show them.
            page->_canvas->discard_draft(true);
            page->_canvas->select_only(QString());
            if (tree->count() > 1) tree->setCurrentRow(1);
            w.tabs()->setCurrentWidget(sprite);
            w.resize(1280, 800);
            // The window gets its final size and a moment to lay itself out first, because fitting
            // the canvas depends on the space it has.
            QTest::qWait(100);
            sprite->editor_for(QStringLiteral("pixel"))->fit_canvas();
            save(w, out, "pixel-" + tag, {1280, 800});
            save(w, out, "pixel-" + tag, {980, 650});
            save(w, out, "pixel-" + tag, {1366, 768});
            save(w, out, "pixel-" + tag, {1600, 1000});
            // The second frame with its neighbours faint beneath it.
            if (auto* onion = sprite->findChild<QCheckBox*>(QStringLiteral("pixelOnionSkin"))) {
                auto* frames = sprite->findChild<ButtonRows*>(QStringLiteral("pixelFrames"));
                // The second frame has a neighbour on both sides, while the first has none before
                // it.
                if (frames && frames->count() > 1) frames->setCurrentItem(frames->item(1));
                onion->setChecked(true);
                save(w, out, "pixel-onion-" + tag, {1280, 800});
                // Switched off and returned to the first frame, so the next pass takes its plain
                // pixel screens from the same starting point.
                onion->setChecked(false);
                if (frames && frames->count() > 0) frames->setCurrentItem(frames->item(0));
            }
            w.tabs()->setCurrentWidget(page);
        }
    }
    // A multi-track song imported from a MIDI file that abc2midi makes, so the
    // music screen shows what the writer really keeps of a real file.
    const QString abc = tmp.path() + "/song.abc", mid = tmp.path() + "/Evening song.mid";
    QFile abcFile(abc);
    if (abcFile.open(QIODevice::WriteOnly)) {
        // Three voices of eight bars, with lengths counted in eighths. A 4/4 bar has to add up to
        // 8, as in "B,2 D2 G3 F" with 2 + 2 + 3 + 1, and a bar after [M:3/4] to 6. Each voice
        // carries the change of metre itself at its fifth bar, so the voices stay aligned; keep
        // the sums when editing the tune.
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
        // Closing flushes the text to disk before abc2midi, a separate process, reads it.
        abcFile.close();
    }
    QProcess abc2midi;
    abc2midi.start(QStringLiteral("abc2midi"), {abc, QStringLiteral("-o"), mid});
    // False also when abc2midi is not installed. The music screens are then left out and the rest
    // of the run goes on.
    const bool made = abc2midi.waitForFinished(30000) && abc2midi.exitCode() == 0;
    MainWindow* music = nullptr;
    if (!made) {
        std::fprintf(stderr, "abc2midi could not make the song; no music screens\n");
    } else {
        w.choose_folder = [&](QWidget*, const QString&) {
            return std::optional<QString>(tmp.path() + "/song");
        };
        // Accepts whatever name is offered, instead of typing one as the other scenes do.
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
        // The working document is part of the condition because it is dereferenced right below,
        // for the tracks and their notes.
        if (!editor || !wait_for([&] {
                return music->_state.mode == QLatin1String("music") && music->_state.music &&
                       editor->working_document();
            })) {
            std::fprintf(stderr, "the writer did not open the song: %s\n",
                         qPrintable(music->status_text()));
            // A null pointer here makes the capture loop further down skip the music screens.
            music = nullptr;
        } else {
            // The busiest track made active and its fourth note selected, as
            // a person would do it by clicking.
            const auto doc = editor->working_document();
            // Points into doc, which stays in scope for as long as the pointer is used. The
            // comparison is strict, so the first of several equally full tracks wins.
            const MusicTrack* busiest = &doc->tracks.front();
            for (const MusicTrack& t : doc->tracks)
                if (t.notes.size() > busiest->notes.size()) busiest = &t;
            auto* rows = editor->findChild<ButtonRows*>(QStringLiteral("musicTracks"));
            // The row is found by the track id stored in its item data, so the order of the rows
            // does not matter.
            for (int i = 0; i < rows->count(); ++i)
                if (rows->item(i)->data(0, Qt::UserRole).toString().toStdString() == busiest->id)
                    QTest::mouseClick(rows->item(i), Qt::LeftButton);
            if (busiest->notes.size() > 3) {
                const QPointF at = editor->roll()->note_rect(busiest->notes[3]).center();
                QTest::mouseClick(editor->roll(), Qt::LeftButton, {}, at.toPoint());
            }
            // A loop range dragged along the ruler, then the playhead put
            // inside it by a click there.
            PianoRuler* ruler = editor->ruler();
            // KEYS moves the points past the piano keys at the left. The drag covers 70 to 330
            // beyond them, and the click at 170 falls inside that range.
            const QPoint from(PianoRoll::KEYS + 70, 12), to(PianoRoll::KEYS + 330, 12);
            QTest::mousePress(ruler, Qt::LeftButton, {}, from);
            // Built by hand so that the event says the left button is held during the move, which
            // is how a drag differs from plain hovering.
            QMouseEvent drag(QEvent::MouseMove, to, ruler->mapToGlobal(to), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(ruler, &drag);
            QTest::mouseRelease(ruler, Qt::LeftButton, {}, to);
            QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(PianoRoll::KEYS + 170, 12));
        }
    }
    if (music) {
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                w.tabs()->setCurrentWidget(music);
                save(w, out, QStringLiteral("music-%1-%2").arg(theme, language), {1280, 800});
                save(w, out, QStringLiteral("music-%1-%2").arg(theme, language), {980, 650});
                save(w, out, QStringLiteral("music-%1-%2").arg(theme, language), {1366, 768});
                save(w, out, QStringLiteral("music-%1-%2").arg(theme, language), {1600, 1000});
            }
        w.tabs()->setCurrentWidget(page);
    }

    // The audio screen: a real four-track arrangement, one clip selected.
    w.choose_folder = [&](QWidget*, const QString&) {
        // The same folder is passed to arrange_sound below, so both clients work on one project.
        return std::optional<QString>(tmp.path() + "/sound");
    };
    w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("저녁 소리 · Evening sound"));
    };
    w.new_document(QStringLiteral("audio"));
    MainWindow* sound = w.active_page();
    auto* audio = qobject_cast<AudioEditor*>(sound->_audio_editor);
    // The order of the tests matters: the arrangement needs the session id of an editable
    // document. The edits come from another client, so the last wait watches this window's own
    // view until it has the four assets and the clip start of 96000, which only the last batch
    // sets.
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
        // Track index 1 is the pad, whose clip has fades and a raised gain. The same index is
        // passed along with the clip, because its rectangle also depends on the row it lies in.
        const QRectF box =
            audio->timeline()->clip_rect(audio->preview_document()->tracks[1].clips.front(), 1);
        QTest::mouseClick(audio->timeline(), Qt::LeftButton, {}, box.center().toPoint());
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                w.tabs()->setCurrentWidget(sound);
                save(w, out, QStringLiteral("audio-%1-%2").arg(theme, language), {1280, 800});
                save(w, out, QStringLiteral("audio-%1-%2").arg(theme, language), {980, 650});
                save(w, out, QStringLiteral("audio-%1-%2").arg(theme, language), {1366, 768});
                save(w, out, QStringLiteral("audio-%1-%2").arg(theme, language), {1600, 1000});
            }
        // An unconfirmed change over the audio editor, whose page has no inspector.
        sound->show_conflict(tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 "
                                               "보내지 않고 같은 요청의 결과만 다시 확인할 수 "
                                               "있습니다.")),
                             true);
        for (const char* language : {"ko", "en"}) {
            set_language(QString::fromLatin1(language));
            apply_theme(&app, QStringLiteral("graphite"));
            save(w, out, QStringLiteral("uncertain-audio-graphite-%1").arg(language), {1280, 800});
        }
        // Ends the state raised by show_conflict above before the run goes back to the poster.
        sound->complete_mutation(std::nullopt);
        w.tabs()->setCurrentWidget(page);
    }

    // The inputs tab: two imported pictures, a confirmed context of two regions.
    std::unique_ptr<QProcess> agent;
    // Saving an image does not create its folder, so the folder is made before the pictures are
    // drawn.
    QDir().mkpath(tmp.path() + "/pictures");
    if (!compose_inputs(w, page, tmp.path() + "/pictures", agent)) {
        std::fprintf(stderr, "the writer did not take the inputs: %s\n",
                     qPrintable(page->status_text()));
    } else {
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                w.tabs()->setCurrentWidget(page);
                save(w, out, QStringLiteral("inputs-%1-%2").arg(theme, language), {1280, 800});
                auto* scroll = page->_input_panel;
                // The end of the range is read after the first save, when the panel has been laid
                // out at 1280 by 800. It is scrolled back afterwards, so the next pass starts at
                // the top again.
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                save(w, out, QStringLiteral("inputs-lower-%1-%2").arg(theme, language),
                     {1280, 800});
                scroll->verticalScrollBar()->setValue(0);
            }
    }
    // The "Connect an AI client" window while that agent is connected.
    if (agent) {
        w.tabs()->setCurrentWidget(page);
        w.show_connect();
        if (auto* dialog = w.findChild<ConnectDialog*>()) {
            for (const char* language : {"ko", "en"})
                for (const char* theme : {"paper", "graphite", "midnight"}) {
                    set_language(QString::fromLatin1(language));
                    apply_theme(&app, QString::fromLatin1(theme));
                    // Refreshed after each switch, so that the dialog's contents are brought up to
                    // date before the grab.
                    dialog->refresh();
                    save(*dialog, out, QStringLiteral("connect-%1-%2").arg(theme, language),
                         {760, 620});
                }
            dialog->close();
        }
    }
    if (agent) {
        // The end of its input tells the agent to finish. It gets up to five seconds to do so
        // before the run continues.
        agent->closeWriteChannel();
        agent->waitForFinished(5000);
    }

    // The recording preview: a short recording of the poster with one prompt.
    Controller* poster = nullptr;
    for (Controller* c : w.controllers())
        if (c->window == page) poster = c;
    // Reads the session data anew on each call, so the waits below see the changes as they arrive.
    // It dereferences poster, so it may only be called once poster is known to be set.
    const auto recordings = [&](const char* key) {
        return recordings_member(poster->session->data(), key);
    };
    bool recorded = false;
    if (poster) {
        w.tabs()->setCurrentWidget(page);
        poster->start_recording();
        recorded = wait_for([&] {
            return !poster->working && recordings("active").is_object() &&
                   recordings("active").value("status", Json()) == Json("recording");
        });
        if (recorded) {
            // Lets the recording run for a while before the prompt, and again before the stop, so
            // that it has some length on both sides of it.
            QTest::qWait(1200);
            poster->register_prompt(QStringLiteral(
                "제목을 더 크게, 따뜻한 색으로 바꿔 주세요. · Make the title larger and warmer."));
            recorded = wait_for([&] {
                return !poster->working &&
                       recordings("active").value("prompt_count", Json(0)) == Json(1);
            });
        }
        if (recorded) {
            QTest::qWait(1200);
            poster->stop_recording();
            // A listed recording is not enough: the preview's maximum has to be above zero, or its
            // slider would have nowhere to go.
            recorded = wait_for([&] {
                return !poster->working && recordings("items").is_array() &&
                       !recordings("items").empty() &&
                       poster->recording_panel->preview()->maximum() > 0;
            });
        }
    }
    // Covers a missing controller as well, since recorded then stays false. The else branch can
    // therefore use poster without a test.
    if (!recorded) {
        std::fprintf(stderr, "the writer did not record: %s\n", qPrintable(page->status_text()));
    } else {
        RecordingPreview* preview = poster->recording_panel->preview();
        poster->recording_panel->open_preview();
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                // Moves to the end of the recording. The image is loaded after that, so the next
                // line allows up to five seconds for one; if none comes, the picture is taken all
                // the same.
                preview->findChild<QSlider*>()->setValue(preview->maximum());
                wait_for([&] { return !preview->last_image().isNull(); }, 5000);
                QTest::qWait(300);
                save(*preview, out, QStringLiteral("recording-preview-%1-%2").arg(theme, language),
                     {1080, 740});
            }
        preview->shutdown();

        // The recordings tab listing that recording, with AI writing paused
        // under an instruction.
        auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
        w.tabs()->setCurrentWidget(page);
        // The tab is picked by position, so reordering the inspector's tabs means changing this
        // index.
        tabs->setCurrentIndex(3);
        page->_ai_control->instruction()->setText(
            QStringLiteral("제목 검토 중 · Reviewing the title"));
        poster->control_ai(QStringLiteral("ai_pause"), page->_ai_control->instruction()->text());
        // The pause counts as done when the status no longer reads as the label for allowed
        // editing. Both sides are compared in the current language, so it must not be switched
        // between the request and this wait.
        if (!wait_for([&] {
                return !poster->control_working && page->_ai_control->status_text() !=
                                                       tr(QStringLiteral("AI 편집 허용")).text();
            }))
            std::fprintf(stderr, "the writer did not pause AI writing\n");
        for (const char* language : {"ko", "en"})
            for (const char* theme : {"paper", "graphite", "midnight"}) {
                set_language(QString::fromLatin1(language));
                apply_theme(&app, QString::fromLatin1(theme));
                save(w, out, QStringLiteral("recordings-paused-%1-%2").arg(theme, language),
                     {1280, 800});
            }
        tabs->setCurrentIndex(0);
    }

    page->show_conflict(tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 보내지 "
                                          "않고 같은 요청의 결과만 다시 확인할 수 있습니다.")),
                        true);
    // Theme and language are not set here: the shot shows what the last loop to run has left,
    // which after the recordings loop is midnight and en, as the file name says.
    save(w, out, "uncertain-midnight-en", {1280, 800});
    // Shut down while the temporary folder still exists, because the open projects lie inside it.
    w.shutdown();
    return 0;
}
