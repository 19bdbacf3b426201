// Audio exports: the writer mixes the file inside the project, the app reads
// it back against the writer's receipt and only then publishes the verified
// bytes where the person chose. Nothing unverified is ever written.
#include <QDir>

#include "audio/files/audio_files.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "store/native_session.h"
#include "store/session_error.h"
#include "ui/document_editor.h"

namespace talvenor {

void Controller::export_audio(const QString& format) {
    const bool wav = format == QLatin1String("wav");
    if ((!wav && format != QLatin1String("png")) || working || pending_mutation || !session) return;
    if (window->_audio_editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("오디오 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    if (!_matches() || selected_revision) return;
    const auto chosen = dialogs.choose_save(
        window, talvenor::tr(QStringLiteral("내보내기")).text(),
        _save_proposal(wav ? QStringLiteral("talvenor.wav") : QStringLiteral("talvenor.png")),
        wav ? QStringLiteral("WAV (*.wav)") : QStringLiteral("PNG (*.png)"));
    if (!chosen) return;
    const auto client = current_client();
    const auto edit = _current_edit();
    if (!client || !edit || !_valid_edit(*edit)) return;
    const QString root = session->root();
    const QString manifest = session->path();
    const QString destination = *chosen;
    const QString out = QStringLiteral("out/audio-") + new_uuid4() +
                        (wav ? QLatin1String(".wav") : QLatin1String(".png"));
    const Json arguments{
        {"format", format.toStdString()}, {"path", out.toStdString()}, {"edit", *edit}};
    run(
        [client, root, manifest, destination, format, arguments]() -> Json {
            const Json receipt = client->call(QStringLiteral("export"), arguments);
            const Json* path = member(receipt, "path");
            if (!path || !path->is_string())
                throw SessionError(
                    LocalizedText::plain(QStringLiteral("Export receipt names no file")));
            QString relative = to_qstring(*path);
            if (QDir::isAbsolutePath(relative)) {
                relative = QDir(root).relativeFilePath(relative);
                if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
                    throw SessionError(
                        LocalizedText::plain(QStringLiteral("Export receipt leaves the project")));
                relative = QDir::fromNativeSeparators(relative);
            }
            const NativeSession remembered(manifest);
            const QByteArray bytes =
                remembered
                    .reference(Json{{"path", relative.toStdString()},
                                    {"bytes", receipt.value("bytes", Json())},
                                    {"sha256", receipt.value("sha256", Json())}},
                               MAX_OUTPUT_BYTES)
                    .second;
            return Json{{"path", publish_audio_export(destination, format, bytes).toStdString()}};
        },
        [this, destination](const Json&) {
            window->set_status(talvenor::tr(QStringLiteral("저장 완료: ")) + destination);
        });
}

}  // namespace talvenor
