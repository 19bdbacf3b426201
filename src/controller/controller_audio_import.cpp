// Audio clips imported into the open document: the picked file is copied
// into the project (an MP3 decoded to a WAV) on the writer worker, then one
// writer-only "asset_import" travels as an ordinary revision-bound mutation,
// so its outcome is handled like any other edit of the document.
#include "audio/editor/audio_editor.h"
#include "audio/files/audio_files.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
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
    const KindTraits* kind = kind_of_mode(window->_state.mode.toStdString());
    const bool allowed = _matches() && !selected_revision &&
                         session->data().value("status", Json()) == Json("active") &&
                         window->_state.editable && !working && !pending_mutation && kind &&
                         kind->id == KindId::audio && editor && !editor->has_draft();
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
    // The new clip goes after the last clip of the selected track, where it
    // is seen and heard on its own; without a selected track, on a track of
    // its own. The writer grows the document to hold it.
    std::optional<std::string> track;
    std::int64_t start = 0;
    Json before = Json::array();
    if (auto* audio = qobject_cast<AudioEditor*>(editor)) {
        track = audio->selected_track_id();
        if (const auto doc = audio->preview_document(); doc && track) {
            for (const AudioTrack& t : doc->tracks)
                if (t.id == *track)
                    for (const AudioClip& c : t.clips)
                        start = std::max(start, c.timeline_start + c.length);
        } else if (doc) {
            track = fresh_id("t_");
            const int count = int(doc->tracks.size()) + 1;
            before.push_back(
                Json{{"op", "track_add"},
                     {"track",
                      Json{{"id", *track},
                           {"name", talvenor::tr(QStringLiteral("트랙 {count}"), {{"count", count}})
                                        .text()
                                        .toStdString()},
                           {"gain", 1},
                           {"mute", false},
                           {"solo", false},
                           {"clips", Json::array()}}}});
        }
    }
    const QString selected = *chosen;
    run([root, selected]() -> Json { return staged_audio_json(stage_audio(root, selected)); },
        [this, edit = *edit, track, start, before](const Json& staged) {
            Json op{{"op", "asset_import"},
                    {"path", staged["path"]},
                    {"asset_id", fresh_id("asset_")},
                    {"clip_id", fresh_id("clip_")},
                    {"start_sample", start}};
            if (track) op["track_id"] = *track;
            for (const char* key : {"original_path", "provenance"})
                if (staged.contains(key)) op[key] = staged[key];
            const DraftKey key{QStringLiteral("audio-import"), text_member(edit, "sid"),
                               text_member(edit, "doc"), text_member(edit, "request_id")};
            Json ops = before;
            ops.push_back(std::move(op));
            mutate(QStringLiteral("apply"),
                   Json{{"audio_ops", std::move(ops)},
                        {"edit", edit},
                        {"note", talvenor::tr(QStringLiteral("독립 앱에서 오디오 클립 가져오기"))
                                     .text()
                                     .toStdString()}},
                   key);
        });
}

}  // namespace talvenor
