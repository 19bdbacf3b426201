#include "audio/editor/audio_transport.h"

#include <QDialog>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

AudioPlayback* attach_audio_playback(AudioEditor* editor, QWidget* host, AudioPlayback* playback) {
    if (playback)
        playback->setParent(host);
    else
        playback = new AudioPlayback(host);
    playback->setObjectName(QStringLiteral("audioPlayback"));
    QObject::connect(editor, &AudioEditor::play_requested, playback, &AudioPlayback::play);
    QObject::connect(editor, &AudioEditor::pause_requested, playback, &AudioPlayback::pause);
    QObject::connect(editor, &AudioEditor::stop_requested, playback, &AudioPlayback::stop);
    QObject::connect(editor, &AudioEditor::seek_requested, playback, &AudioPlayback::seek);
    QObject::connect(playback, &AudioPlayback::changed, editor, &AudioEditor::set_playback_state);
    QObject::connect(editor, &AudioEditor::mix_offered, playback,
                     [editor, playback](const QByteArray& content, const QVariant& key) {
                         try {
                             playback->load(content, key);
                         } catch (const AudioPlaybackError&) {
                             // The player has already reported why; nothing unverified plays.
                             editor->mix_refused();
                         }
                     });
    // What is heard must be what is shown: a draft stops the committed mix.
    QObject::connect(editor, &AudioEditor::draft_changed, playback, [editor, playback] {
        if (editor->has_draft()) playback->stop();
    });
    QObject::connect(editor, &AudioEditor::device_requested, editor, [editor, playback] {
        choose_audio_output(editor->window(), playback, editor, QMediaDevices::audioOutputs());
    });
    // The editor is half gone when this runs: stop the sound without telling it.
    QObject::connect(editor, &QObject::destroyed, playback, [playback] {
        playback->disconnect();
        playback->shutdown();
    });
    return playback;
}

AudioPlayback* audio_playback_of(QWidget* page) {
    return page ? page->findChild<AudioPlayback*>(QStringLiteral("audioPlayback")) : nullptr;
}

bool choose_audio_output(QWidget* parent, AudioPlayback* playback, AudioEditor* editor,
                         const QList<QAudioDevice>& outputs) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("audioOutputDialog"));
    bind_text(&dialog, QStringLiteral("오디오 출력 장치"), kSetWindowTitle);
    auto* layout = new QVBoxLayout(&dialog);
    auto* line = new QLabel(&dialog);
    line->setWordWrap(true);
    bind_text(line, QStringLiteral("이 앱에서 사용할 출력 장치를 선택하세요."));
    layout->addWidget(line);
    if (outputs.isEmpty()) {
        auto* none = new QLabel(&dialog);
        none->setWordWrap(true);
        bind_text(none, QStringLiteral("사용할 수 있는 오디오 출력 장치가 없습니다."));
        layout->addWidget(none);
    }
    for (const QAudioDevice& device : outputs) {
        auto* b = new QPushButton(device.description(), &dialog);
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, playback, editor, device] {
            playback->set_output_device(device);
            editor->output_button()->setToolTip(device.description());
            dialog.accept();
        });
        layout->addWidget(b);
    }
    auto* close = new QPushButton(&dialog);
    bind_text(close, QStringLiteral("닫기"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(close);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace talvenor
