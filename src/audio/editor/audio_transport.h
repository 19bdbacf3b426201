// Joins an audio editor to the player of the committed mix on its page: the
// editor's transport requests drive the player, the player's state comes back
// to the editor, and the output button opens the device chooser.
#pragma once

#include <QAudioDevice>
#include <QList>

class QWidget;

namespace talvenor {

class AudioEditor;
class AudioPlayback;

// Wires a player to editor, making one as a child of host (the page) unless
// one is given (a player over another output, adopted as host's child).
AudioPlayback* attach_audio_playback(AudioEditor* editor, QWidget* host,
                                     AudioPlayback* playback = nullptr);

// The player attached to an editor inside page, or null when the page has none.
AudioPlayback* audio_playback_of(QWidget* page);

// The modal output-device chooser over the given outputs (the system's when
// empty is not wanted, pass QMediaDevices::audioOutputs()). A chosen device
// goes to the player and names the editor's output button; returns whether
// one was chosen.
bool choose_audio_output(QWidget* parent, AudioPlayback* playback, AudioEditor* editor,
                         const QList<QAudioDevice>& outputs);

}  // namespace talvenor
