// Audio files taken in through the whole app and the real writer: a WAV made
// by sox at 44.1 kHz and an MP3 made by lame, imported as clips of an open
// sound through the editor's button and as new sound projects through the
// workspace; the exported mix read back by sox is 48 kHz with the document's
// channels and length.
#include <QAction>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <csignal>

#include "audio/editor/audio_editor.h"
#include "base/json.h"
#include "controller/controller.h"
#include "link/rpc.h"
#include "shell/button_rows.h"
#include "support/page_driving.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
constexpr int kWriterWait = 60000;
// Encoding and decoding audio can take a while on a loaded machine.
constexpr int kToolWait = 60000;

AudioEditor* audio_editor(MainWindow* page) {
    return qobject_cast<AudioEditor*>(page->_audio_editor);
}

// A tone of the given length at 44.1 kHz: a WAV straight from sox, or an MP3
// that lame encodes from it. Returns the file's path.
QString make_tone(const QString& folder, const QString& kind, int channels, double seconds) {
    const QString wav = folder + "/tone.wav";
    run_tool("sox",
             {"-n", "-r", "44100", "-c", QString::number(channels), wav, "synth",
              QString::number(seconds), "sine", "440", "gain", "-6"},
             kToolWait);
    if (!QFileInfo::exists(wav)) return QString();
    if (kind == "wav") return wav;
    const QString mp3 = folder + "/tone.mp3";
    run_tool("lame", {"--quiet", wav, mp3}, kToolWait);
    return QFileInfo::exists(mp3) ? mp3 : QString();
}

// The last revision's summary and actor, as the writer recorded them.
std::pair<QString, QString> last_revision(const MainWindow* page) {
    const Json& revs = page->_state.revisions;
    if (!revs.is_array() || revs.empty()) return {};
    const Json& r = revs.back();
    return {QString::fromStdString(r.value("summary", std::string())),
            QString::fromStdString(r.value("actor", std::string()))};
}

// Reads the exported mix with sox: rate, channels and length in samples.
QStringList sox_facts(const QString& file) {
    return {run_tool("sox", {"--i", "-r", file}, kToolWait).trimmed(),
            run_tool("sox", {"--i", "-c", file}, kToolWait).trimmed(),
            run_tool("sox", {"--i", "-s", file}, kToolWait).trimmed()};
}

void export_wav(WorkspaceWindow& w, MainWindow* page, const QString& exported) {
    QAction* action = w.findChild<QAction*>("proxy_actionExportWav");
    QVERIFY(action);
    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWriterWait);
    action->trigger();
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(exported), qPrintable(page->status_text()),
                              kWriterWait);
}

// The page shows the writer's sound and may edit it.
bool editable_sound(const MainWindow* page) {
    return page->_state.editable && page->_state.mode == "audio" && page->_state.audio;
}

struct Asked {
    QString title;
    QString filter;
    QString initial;
};
}  // namespace

class AudioImportTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    // A workspace whose dialogs answer with project, title and the picked file.
    std::unique_ptr<WorkspaceWindow> workspace(const QString& project, const QString& exported,
                                               const QString& picked, Asked* asked) {
        auto w = std::make_unique<WorkspaceWindow>();
        w->choose_folder = [project](QWidget*, const QString&) {
            return std::optional<QString>(project);
        };
        w->ask_text = [asked](QWidget*, const QString&, const QString&, const QString& initial) {
            asked->initial = initial;
            return std::optional<QString>(QStringLiteral("Sound"));
        };
        w->choose_file = [picked, asked](QWidget*, const QString& title, const QString& filter) {
            asked->title = title;
            asked->filter = filter;
            return std::optional<QString>(picked);
        };
        const auto setup = [exported, picked, asked](Controller* c) {
            c->dialogs.choose_save = [exported](QWidget*, const QString&, const QString&,
                                                const QString&) {
                return std::optional<QString>(exported);
            };
            c->dialogs.choose_file = [picked, asked](QWidget*, const QString& title,
                                                     const QString& filter) {
                asked->title = title;
                asked->filter = filter;
                return std::optional<QString>(picked);
            };
        };
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->resize(1280, 800);
        w->show();
        return w;
    }

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
    }

    // The editor's "Add audio" stages the pick and sends one asset_import on
    // the selected track; the writer resamples it to 48 kHz.
    void import_into_open_sound_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("second_track");
        QTest::newRow("wav 44.1 kHz stereo on the first track") << "wav" << 2 << false;
        QTest::newRow("mp3 mono on a second selected track") << "mp3" << 1 << true;
    }
    void import_into_open_sound() {
        QFETCH(QString, kind);
        QFETCH(int, channels);
        QFETCH(bool, second_track);
        const QString base = tmp.path() + "/open-" + kind;
        const QString project = base + "/sound";
        const QString exported = base + "/exports/mix.wav";
        QVERIFY(QDir().mkpath(base + "/picks") && QDir().mkpath(base + "/exports"));
        const QString picked = make_tone(base + "/picks", kind, channels, 1.5);
        QVERIFY2(!picked.isEmpty(), "sox and lame must be installed");
        Asked asked;
        auto w = workspace(project, exported, picked, &asked);

        click(creation_button(*w, "New sound"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(editable_sound(page), kWriterWait);
        AudioEditor* editor = audio_editor(page);
        QVERIFY(editor);
        QString track = "track_1";
        if (second_track) {
            const std::int64_t before = rev_of(page);
            click(editor->findChild<QPushButton*>("audioAddTrack"));
            click(editor->findChild<QPushButton*>("primaryButton"));
            QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > before && !editor->has_draft() &&
                                         editor->preview_document()->tracks.size() == 2,
                                     kWriterWait);
            track = QString::fromStdString(editor->preview_document()->tracks[1].id);
            auto* list = editor->findChild<ButtonRows*>("audioTracks");
            QVERIFY(list);
            QCOMPARE(list->count(), 2);
            click(list->item(1));
            QCOMPARE(editor->selected_track_id(), std::optional(track.toStdString()));
        }

        const std::int64_t before = rev_of(page);
        auto* add = editor->findChild<QPushButton*>("audioImport");
        QTRY_VERIFY_WITH_TIMEOUT(add->isEnabled(), kWriterWait);
        click(add);
        QCOMPARE(asked.title, QStringLiteral("Import audio clips"));
        QCOMPARE(asked.filter, QStringLiteral("Audio (*.wav *.mp3)"));
        QTRY_VERIFY2_WITH_TIMEOUT(rev_of(page) > before && editor->preview_document() &&
                                      editor->preview_document()->assets.size() == 1,
                                  qPrintable(page->status_text()), kWriterWait);

        const AudioDocument doc = *editor->preview_document();
        const AudioAsset& asset = doc.assets[0];
        QVERIFY(QRegularExpression("^asset_[0-9a-f]{32}$")
                    .match(QString::fromStdString(asset.id))
                    .hasMatch());
        // An MP3 is decoded to stereo; a WAV keeps its channels.
        QCOMPARE(asset.channels, 2);
        if (kind == "wav") {
            QCOMPARE(asset.frames, std::int64_t(72000));
        } else {
            // Encoder padding and the decoder's trimming move the end by a few ms.
            QVERIFY2(std::llabs(asset.frames - 72000) < 2400,
                     qPrintable(QString::number(asset.frames)));
        }
        const AudioTrack* placed = nullptr;
        for (const AudioTrack& t : doc.tracks)
            if (QString::fromStdString(t.id) == track) placed = &t;
        QVERIFY(placed);
        QCOMPARE(placed->clips.size(), std::size_t(1));
        const AudioClip& clip = placed->clips[0];
        QVERIFY(QRegularExpression("^clip_[0-9a-f]{32}$")
                    .match(QString::fromStdString(clip.id))
                    .hasMatch());
        QCOMPARE(clip.asset_id, asset.id);
        QCOMPARE(clip.timeline_start, std::int64_t(0));
        QCOMPARE(clip.length, asset.frames);

        // The session shows what was imported, with the decoder's record for an MP3.
        const AudioSource& source = editor->sources().at(asset.id);
        QCOMPARE(source.filename, QFileInfo(picked).fileName());
        if (kind == "mp3")
            QCOMPARE(source.provenance.value("decoder", std::string()),
                     std::string("Qt QAudioDecoder"));
        else
            QVERIFY(source.provenance.is_null());
        QVERIFY(source.waveform.has_value());
        const auto [summary, actor] = last_revision(page);
        QVERIFY2(summary.contains("Import audio clips in the native app"), qPrintable(summary));
        QCOMPARE(actor, QStringLiteral("human"));
        QVERIFY(w->active_controller()->pending_mutation == std::nullopt);

        export_wav(*w, page, exported);
        QCOMPARE(sox_facts(exported), (QStringList{"48000", QString::number(doc.channels),
                                                   QString::number(doc.length_samples)}));
        w->shutdown();
    }

    // An import whose answer never came locks the editor like any unconfirmed
    // change; checking the same request once the writer answers again lands
    // the clip once and releases the editor.
    void lost_import_answer_then_checked_again() {
        const QString base = tmp.path() + "/lost";
        const QString project = base + "/sound";
        QVERIFY(QDir().mkpath(base + "/picks"));
        const QString picked = make_tone(base + "/picks", "wav", 1, 0.5);
        QVERIFY2(!picked.isEmpty(), "sox must be installed");
        Asked asked;
        auto w = workspace(project, base + "/mix.wav", picked, &asked);
        click(creation_button(*w, "New sound"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(editable_sound(page), kWriterWait);
        AudioEditor* editor = audio_editor(page);
        auto* add = editor->findChild<QPushButton*>("audioImport");
        QTRY_VERIFY_WITH_TIMEOUT(add->isEnabled(), kWriterWait);
        const std::int64_t before = rev_of(page);

        QFile lock(project + "/.talvenor/native/writer.lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        const pid_t writer = pid_t(parse_json(lock.readAll()).at("pid").get<long long>());
        QVERIFY(writer > 0);
        w->active_controller()->current_client()->set_call_timeout(std::chrono::milliseconds(1500));
        QCOMPARE(::kill(writer, SIGSTOP), 0);  // the answer will come too late
        const auto resume = qScopeGuard([writer] { ::kill(writer, SIGCONT); });
        click(add);
        QTRY_VERIFY_WITH_TIMEOUT(page->_uncertain, 15000);
        QVERIFY(!add->isEnabled());
        QCOMPARE(::kill(writer, SIGCONT), 0);
        // The check may wait for the writer to finish the first send.
        w->active_controller()->current_client()->set_call_timeout(std::chrono::seconds(45));

        click(page->findChild<QPushButton*>(QStringLiteral("retryRequestButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!page->_uncertain && !page->_busy, kWriterWait);
        QTRY_COMPARE_WITH_TIMEOUT(rev_of(page), before + 1, kWriterWait);
        QVERIFY(w->active_controller()->pending_mutation == std::nullopt);
        QCOMPARE(editor->preview_document()->assets.size(), std::size_t(1));
        QVERIFY(!editor->has_draft());
        QTRY_VERIFY(add->isEnabled());
        w->shutdown();
    }

    // A pick the intake refuses is shown and sends nothing to the writer.
    // Refused by the intake (nothing is sent) or by the writer (the mutation
    // ends with its error): either way the document stays as it was.
    void refused_pick_changes_nothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("no RIFF header") << QByteArray("this is no RIFF header at all")
                                        << "A supported RIFF WAV header is missing.";
        QTest::newRow("RIFF header, no audio in it")
            << QByteArray("RIFF\x24\x00\x00\x00WAVEjunkjunkjunkjunk", 28)
            << "The WAV file was refused";
    }
    void refused_pick_changes_nothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString base = tmp.path() + "/refused-" + QTest::currentDataTag();
        const QString project = base + "/sound";
        QVERIFY(QDir().mkpath(base + "/picks"));
        const QString picked = base + "/picks/picked.wav";
        {
            QFile f(picked);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Asked asked;
        auto w = workspace(project, base + "/mix.wav", picked, &asked);
        click(creation_button(*w, "New sound"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(editable_sound(page), kWriterWait);
        AudioEditor* editor = audio_editor(page);
        const std::int64_t before = rev_of(page);
        auto* add = editor->findChild<QPushButton*>("audioImport");
        QTRY_VERIFY_WITH_TIMEOUT(add->isEnabled(), kWriterWait);
        click(add);
        auto* banner = page->findChild<QLabel*>("errorMessage");
        QVERIFY(banner);
        QTRY_VERIFY2_WITH_TIMEOUT(banner->text().startsWith(message), qPrintable(banner->text()),
                                  kWriterWait);
        QVERIFY(!w->active_controller()->working);
        QVERIFY(w->active_controller()->pending_mutation == std::nullopt);
        QCOMPARE(rev_of(page), before);
        QVERIFY(editor->preview_document()->assets.empty());
        QVERIFY(!editor->has_draft());
        w->shutdown();
    }

    // The workspace's "Import audio" makes a new sound project of the file:
    // one asset, one clip, the document as long and as wide as the file.
    void new_project_from_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("channels");
        QTest::newRow("wav 44.1 kHz mono") << "wav" << 1;
        QTest::newRow("mp3 stereo") << "mp3" << 2;
    }
    void new_project_from_file() {
        QFETCH(QString, kind);
        QFETCH(int, channels);
        const QString base = tmp.path() + "/new-" + kind;
        const QString project = base + "/sound";
        const QString exported = base + "/exports/mix.wav";
        QVERIFY(QDir().mkpath(base + "/picks") && QDir().mkpath(base + "/exports"));
        const QString picked = make_tone(base + "/picks", kind, channels, 2);
        QVERIFY2(!picked.isEmpty(), "sox and lame must be installed");
        Asked asked;
        auto w = workspace(project, exported, picked, &asked);

        click(creation_button(*w, "Import audio"));
        QCOMPARE(asked.title, QStringLiteral("Import audio"));
        QCOMPARE(asked.filter, QStringLiteral("Audio (*.wav *.mp3)"));
        QCOMPARE(asked.initial, QStringLiteral("tone"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY2_WITH_TIMEOUT(editable_sound(page), qPrintable(page->status_text()),
                                  kWriterWait);
        AudioEditor* editor = audio_editor(page);
        QTRY_VERIFY_WITH_TIMEOUT(editor->preview_document() && editor->playback_ready(),
                                 kWriterWait);
        const AudioDocument doc = *editor->preview_document();
        QCOMPARE(doc.assets.size(), std::size_t(1));
        const AudioAsset& asset = doc.assets[0];
        const int expectedChannels = kind == "mp3" ? 2 : channels;
        QCOMPARE(asset.channels, expectedChannels);
        QCOMPARE(doc.channels, expectedChannels);
        QCOMPARE(doc.length_samples, asset.frames);
        if (kind == "wav")
            QCOMPARE(asset.frames, std::int64_t(96000));
        else
            QVERIFY2(std::llabs(asset.frames - 96000) < 2400,
                     qPrintable(QString::number(asset.frames)));
        QCOMPARE(doc.tracks[0].clips.size(), std::size_t(1));
        QCOMPARE(doc.tracks[0].clips[0].length, asset.frames);
        QCOMPARE(page->_state.title, QStringLiteral("Sound"));

        // The pick was staged inside the project; an MP3 beside its decoded WAV.
        QStringList staged;
        QDirIterator it(project + "/in/audio-inputs", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) staged << QFileInfo(it.next()).fileName();
        staged.sort();
        const QStringList expected =
            kind == "mp3" ? QStringList{"decoded.wav", "tone.mp3"} : QStringList{"tone.wav"};
        QCOMPARE(staged, expected);
        const AudioSource& source = editor->sources().at(asset.id);
        QCOMPARE(source.filename, QFileInfo(picked).fileName());
        if (kind == "mp3")
            QCOMPARE(source.provenance.value("decoder", std::string()),
                     std::string("Qt QAudioDecoder"));

        export_wav(*w, page, exported);
        QCOMPARE(sox_facts(exported), (QStringList{"48000", QString::number(expectedChannels),
                                                   QString::number(asset.frames)}));
        w->shutdown();
    }
};

int main(int argc, char** argv) {
    // MP3 decoding needs the FFmpeg media backend, chosen before the application exists.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    AudioImportTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_audio_import.moc"
