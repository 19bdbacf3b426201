// What a page in audio mode does with bad input on a refresh: a waveform
// summary it cannot draw, a committed mix whose bytes no longer match the
// session, a source asset that vanished. The mix keeps playing only while it
// still verifies; otherwise playback stops, the page says why, and the editor
// keeps the last verified document and mix.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "audio/audio_contract.h"
#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_transport.h"
#include "base/json.h"
#include "controller/controller.h"
#include "support/audio_session.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {

constexpr std::int64_t kFrames = 4800;

QByteArray filled(char byte) {
    // Every byte the same: 0x22 gives the sample 0x2222 on both channels.
    const double v = double(std::int16_t((byte << 8) | byte)) / 32768.0;
    return test::pcm16_wav(kFrames, 2, [v](std::int64_t, int) { return v; });
}

// A sink that plays nothing; it hands the test what the player fed it.
struct HeldSink : PlaybackSink {
    QIODevice* source = nullptr;
    State now = State::Active;
    void start(QIODevice* s) override { source = s; }
    void suspend() override { now = State::Suspended; }
    void resume() override { now = State::Active; }
    void stop() override { now = State::Stopped; }
    qint64 processed_usecs() const override { return 0; }
    State state() const override { return now; }
    bool has_error() const override { return false; }
};

}  // namespace

class AudioRefreshTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { set_language("en"); }

    void bad_input_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");  // empty: the refresh succeeds
        QTest::newRow("waveform summary with min above max") << "waveform"
                                                             << "";
        QTest::newRow("mix bytes replaced, same size") << "mix content"
                                                       << "File integrity check failed.";
        QTest::newRow("mix one byte longer") << "mix size"
                                             << "File size differs from the record.";
        QTest::newRow("source asset vanished") << "asset gone"
                                               << "Audio source asset is missing or damaged";
    }
    void bad_input() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        test::AudioSessionFixture f;
        Json wave = test::two_bin_waveform(kFrames);
        if (damage == "waveform") wave["peaks"][1]["min"][0] = 0.75;
        const QString manifest = f.write(filled('\x10'), kFrames, filled('\x22'), wave);

        HeldSink* sink = nullptr;
        auto* player = new AudioPlayback(
            nullptr, [] { return QAudioDevice(); },
            [&sink](const QAudioDevice&, const QAudioFormat&, QObject*) {
                auto s = std::make_unique<HeldSink>();
                sink = s.get();
                return std::unique_ptr<PlaybackSink>(std::move(s));
            },
            [](const QAudioDevice&, const QAudioFormat&) { return true; });
        AudioEditor* editor = nullptr;
        MainWindow page(nullptr, [&](const QString& mode, QWidget* parent) -> DocumentEditor* {
            if (mode != "audio") return nullptr;
            editor = new AudioEditor(parent);
            attach_audio_playback(editor, parent, player);
            return editor;
        });
        Controller controller(&page, manifest);
        page.resize(1280, 800);
        page.show();
        QVERIFY(editor);
        QVERIFY2(page._state.mode == "audio" && page._state.audio, qPrintable(page.status_text()));
        QTRY_VERIFY(editor->playback_ready());
        const AudioDocument shown = *editor->preview_document();
        QCOMPARE(editor->sources().at("a1").waveform.has_value(), damage != "waveform");

        auto* play = editor->findChild<QPushButton*>("audioPlay");
        QTRY_VERIFY(play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(player->state(), QStringLiteral("playing"));
        QVERIFY(sink && sink->source);
        const QByteArray verified = sink->source->readAll();
        QCOMPARE(verified, QByteArray(kFrames * 4, '\x22'));

        if (damage == "mix content") f.add("mix.wav", filled('\x7f'));
        if (damage == "mix size") f.add("mix.wav", filled('\x22') + "x");
        if (damage == "asset gone") QVERIFY(QFile::remove(f.root() + "/" + f.asset_path()));
        page.action("actionRefresh")->trigger();

        auto* banner = page.findChild<QLabel*>("errorMessage");
        if (message.isEmpty()) {
            QCOMPARE(player->state(), QStringLiteral("playing"));
            QVERIFY(!banner->isVisibleTo(&page));
        } else {
            QCOMPARE(player->state(), QStringLiteral("stopped"));
            QVERIFY2(banner->isVisibleTo(&page) && banner->text() == message,
                     qPrintable(banner->text()));
            QVERIFY(!page._state.editable);
            QVERIFY(page._state.read_only_reason &&
                    page._state.read_only_reason->text() == banner->text());
        }
        // The editor keeps the last verified document and plays only its mix.
        QVERIFY(editor->preview_document() && *editor->preview_document() == shown);
        QVERIFY(editor->error() == std::nullopt);
        QTRY_VERIFY(play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(player->state(), QStringLiteral("playing"));
        QCOMPARE(sink->source->readAll(), verified);
        controller.close();
    }
};

QTEST_MAIN(AudioRefreshTest)
#include "test_audio_refresh.moc"
