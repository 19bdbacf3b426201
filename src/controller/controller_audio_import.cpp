// Audio clips imported into the open document: the picked file is copied
// into the project (an MP3 decoded to a WAV) on the writer worker, then one
// writer-only "asset_import" travels as an ordinary revision-bound mutation,
// so its outcome is handled like any other edit of the document.
#include "audio/editor/audio_editor.h"
#include "audio/files/audio_files.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "store/native_session.h"

namespace talvenor {

namespace {

// prefix + the 32 hexadecimal digits of a fresh random UUID.
std::string fresh_id(const char* prefix) {
    QString hex = new_uuid4();
    hex.remove(QLatin1Char('-'));
    return std::string(prefix) + hex.toLower().toStdString();
}

QString text_member(const Json& value, const char* key) {
    const Json v = member_of(value, key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

Json staged_audio_json(const StagedAudio& staged) {
    Json out{{"path", staged.path.toStdString()}};
    if (staged.original_path) out["original_path"] = staged.original_path->toStdString();
    if (staged.provenance) out["provenance"] = *staged.provenance;
    return out;
}

}  // namespace

void Controller::import_audio() {
    DocumentEditor* editor = window->_audio_editor;
    const bool allowed = _matches() && !selected_revision &&
                         session->data().value("status", Json()) == Json("active") &&
                         window->_state.editable && !working && !pending_mutation &&
                         window->_state.mode == QLatin1String("audio") && editor &&
                         !editor->has_draft();
    if (!allowed) {
        window->show_error(talvenor::tr(QStringLiteral("오디오 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    const auto chosen =
        dialogs.choose_file(window, talvenor::tr(QStringLiteral("오디오 클립 가져오기")).text(),
                            QStringLiteral("Audio (*.wav *.mp3)"));
    if (!chosen) return;
    const auto edit = _current_edit();
    if (!edit || !_valid_edit(*edit)) return;
    const QString root = session->root();
    std::optional<std::string> track;
    if (auto* audio = qobject_cast<AudioEditor*>(editor)) track = audio->selected_track_id();
    const QString selected = *chosen;
    run([root, selected]() -> Json { return staged_audio_json(stage_audio(root, selected)); },
        [this, edit = *edit, track](const Json& staged) {
            Json op{{"op", "asset_import"},
                    {"path", staged["path"]},
                    {"asset_id", fresh_id("asset_")},
                    {"clip_id", fresh_id("clip_")},
                    {"start_sample", 0}};
            if (track) op["track_id"] = *track;
            for (const char* key : {"original_path", "provenance"})
                if (staged.contains(key)) op[key] = staged[key];
            const DraftKey key{QStringLiteral("audio-import"), text_member(edit, "sid"),
                               text_member(edit, "doc"), text_member(edit, "request_id")};
            mutate(QStringLiteral("apply"),
                   Json{{"audio_ops", Json::array({op})},
                        {"edit", edit},
                        {"note", talvenor::tr(QStringLiteral("독립 앱에서 오디오 클립 가져오기"))
                                     .text()
                                     .toStdString()}},
                   key);
        });
}

}  // namespace talvenor
