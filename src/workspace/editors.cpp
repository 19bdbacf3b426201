/*
 * Turns a document mode into a new editor widget by way of the kind table. An unknown mode and a
 * kind without a case both give null. Audio takes a second step: playback is attached before the
 * editor is returned.
 */
#include "workspace/editors.h"

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_transport.h"
#include "model/kind_traits.h"
#include "music/editor/music_editor.h"
#include "pixel/editor/pixel_editor.h"
#include "ui/document_editor.h"

namespace talvenor {

DocumentEditor* make_document_editor(const QString& mode, QWidget* parent) {
    const KindTraits* kind = kind_of_mode(mode.toStdString());
    if (!kind) return nullptr;
    switch (kind->id) {
        case KindId::pixel:
            return new PixelEditor(parent);
        case KindId::music:
            return new MusicEditor(parent);
        case KindId::audio: {
            auto* editor = new AudioEditor(parent);
            attach_audio_playback(editor, parent);
            return editor;
        }
    }
    return nullptr;
}

}  // namespace talvenor
