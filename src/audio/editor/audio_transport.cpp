/*
 * Control runs both ways over signals: the editor's requests drive the player, its state changes
 * return to the editor, and an offered mix is loaded with its key or refused back to the editor.
 * The player is found later by the object name given at attachment. Each attachment adds a full
 * set of connections, so attaching the same pair twice would run every handler twice.
 */
#include "audio/editor/audio_transport.h"

#include <QMediaDevices>
#include <QPushButton>

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "ui/audio_output.h"

namespace talvenor {

AudioPlayback* attach_audio_playback(AudioEditor* editor, QWidget* host, AudioPlayback* playback) {
    // Either branch makes host the parent, so the page deletes the player.
    if (playback)
        playback->setParent(host);
    else
        playback = new AudioPlayback(host);
    // audio_playback_of searches for this exact name; change both together.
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
        // Disconnect first, so that no state change raised by shutdown reaches set_playback_state
        // on an editor whose own part is already destroyed.
        playback->disconnect();
        playback->shutdown();
    });
    return playback;
}

AudioPlayback* audio_playback_of(QWidget* page) {
    // The search goes through all descendants, so the player need not be a direct child of page.
    return page ? page->findChild<AudioPlayback*>(QStringLiteral("audioPlayback")) : nullptr;
}

bool choose_audio_output(QWidget* parent, AudioPlayback* playback, AudioEditor* editor,
                         const QList<QAudioDevice>& outputs) {
    const std::optional<QAudioDevice> device = choose_output_device(parent, outputs);
    // A cancelled chooser leaves both the device and the tooltip as they were.
    if (!device) return false;
    playback->set_output_device(*device);
    editor->output_button()->setToolTip(device->description());
    return true;
}

}  // namespace talvenor
