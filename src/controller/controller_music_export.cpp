// Music exports: the writer produces the file inside the project, the app
// reads it back against the writer's receipt and only then publishes the
// verified bytes where the user chose. Nothing unverified is ever written.
#include "audio/files/audio_files.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "music/editor/music_settings.h"
#include "music/files/music_files.h"
#include "music/files/music_synth.h"
#include "ui/document_editor.h"

namespace talvenor {

void Controller::export_music(const QString& format) {
    const KindTraits& kind = kind_traits(KindId::music);
    const ExportFormat* f = export_format_of(kind.mode, format.toStdString());
    if (!f) return;
    if (!f->by_writer) return export_music_wav();
    if (working || pending_mutation || !session) return;
    if (window->_music_editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("음악 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    if (!_matches() || selected_revision) {
        // Without the writer only the shown revision's verified picture can go out.
        if (format == QLatin1String("png")) _export_artifact(*f);
        return;
    }
    const auto chosen = _choose_export(*f);
    if (!chosen) return;
    _export_by_writer(kind, *f, *chosen, Json::object(), false,
                      [format](const QString& destination, const QByteArray& content,
                               const std::optional<QByteArray>&) {
                          publish_music_export(destination, format, content);
                      });
}

void Controller::export_music_wav() {
    if (working || pending_mutation || !session) return;
    if (window->_music_editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("음악 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    // The verified document of the shown revision, as the player sounds it;
    // the writer holds no synthesizer, so the tune is rendered here.
    const std::shared_ptr<const MusicDocument> document = window->_state.music;
    if (!document) return;
    const QString font = find_sound_font(chosen_sound_font());
    if (font.isEmpty()) {
        window->show_error(talvenor::tr(QStringLiteral(
            "음악을 재생할 사운드 폰트가 없습니다. 설정에서 사운드 폰트를 선택하세요.")));
        return;
    }
    const auto chosen = _choose_export(*export_format_of(kind_traits(KindId::music).mode, "wav"));
    if (!chosen) return;
    const QString destination = *chosen;
    run(
        [document, font, destination]() -> Json {
            const QByteArray wav = render_music_wav(*document, font);
            return Json{
                {"path",
                 publish_audio_export(destination, QStringLiteral("wav"), wav).toStdString()}};
        },
        [this, destination](const Json&) {
            window->set_status(talvenor::tr(QStringLiteral("저장 완료: ")) + destination);
        });
}

}  // namespace talvenor
