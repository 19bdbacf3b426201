// Audio exports: the writer mixes the file inside the project, the app reads
// it back against the writer's receipt and only then publishes the verified
// bytes where the person chose. Nothing unverified is ever written.
#include "audio/files/audio_files.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "ui/document_editor.h"

namespace talvenor {

void Controller::export_audio(const QString& format) {
    const KindTraits& kind = kind_traits(KindId::audio);
    const ExportFormat* f = export_format_of(kind.mode, format.toStdString());
    if (!f || working || pending_mutation || !session) return;
    if (window->_audio_editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("오디오 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    if (!_matches() || selected_revision) return;
    const auto chosen = _choose_export(*f);
    if (!chosen) return;
    _export_by_writer(kind, *f, *chosen, Json::object(), false,
                      [format](const QString& destination, const QByteArray& content,
                               const std::optional<QByteArray>&) {
                          publish_audio_export(destination, format, content);
                      });
}

}  // namespace talvenor
