#include "workspace/editors.h"

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_transport.h"
#include "music/editor/music_editor.h"
#include "pixel/editor/pixel_editor.h"
#include "ui/document_editor.h"

namespace talvenor {

DocumentEditor* make_document_editor(const QString& mode, QWidget* parent) {
    // One line per kind whose editor exists.
    if (mode == QLatin1String("pixel")) return new PixelEditor(parent);
    if (mode == QLatin1String("music")) return new MusicEditor(parent);
    if (mode == QLatin1String("audio")) {
        auto* editor = new AudioEditor(parent);
        attach_audio_playback(editor, parent);
        return editor;
    }
    return nullptr;
}

}  // namespace talvenor
