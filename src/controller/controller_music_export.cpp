// Music exports: the writer produces the file inside the project, the app
// reads it back against the writer's receipt and only then publishes the
// verified bytes where the user chose. Nothing unverified is ever written.
#include <QDir>
#include <QFileInfo>

#include "audio/files/audio_files.h"
#include "base/uuid.h"
#include "controller/controller.h"
#include "music/editor/music_settings.h"
#include "music/files/music_files.h"
#include "music/files/music_synth.h"
#include "store/export_writer.h"
#include "store/native_session.h"
#include "ui/document_editor.h"

namespace talvenor {

namespace {

struct MusicFormat {
    const char* format;
    const char* name;
    const char* filter;
    const char* suffix;
};

const MusicFormat* music_format(const QString& format) {
    static const MusicFormat kFormats[] = {
        {"midi", "talvenor.mid", "MIDI (*.mid *.midi)", ".mid"},
        {"music", "talvenor.music.json", "Music JSON (*.music.json)", ".music.json"},
        {"png", "talvenor.png", "PNG (*.png)", ".png"}};
    for (const MusicFormat& f : kFormats)
        if (format == QLatin1String(f.format)) return &f;
    return nullptr;
}

// The receipt's path relative to the project, with "/" separators; an
// absolute path must lie inside the project.
QString project_relative(const QString& root, const QString& path) {
    if (!QDir::isAbsolutePath(path)) return path;
    const QString relative = QDir(root).relativeFilePath(path);
    if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        throw SessionError(
            LocalizedText::plain(QStringLiteral("Export receipt leaves the project")));
    return QDir::fromNativeSeparators(relative);
}

}  // namespace

void Controller::export_music(const QString& format) {
    if (format == QLatin1String("wav")) return export_music_wav();
    const MusicFormat* f = music_format(format);
    if (!f || working || pending_mutation || !session) return;
    if (window->_music_editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("음악 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    const QString title = talvenor::tr(QStringLiteral("내보내기")).text();
    if (!_matches() || selected_revision) {
        // Without the writer only the shown revision's verified picture can go out.
        if (format != QLatin1String("png")) return;
        try {
            const QByteArray bytes = session->export_bytes(format, selected_revision);
            const auto chosen =
                dialogs.choose_save(window, title, _save_proposal(QString::fromLatin1(f->name)),
                                    QString::fromLatin1(f->filter));
            if (!chosen) return;
            write_export(*chosen, format, bytes);
        } catch (const SessionError& e) {
            window->show_error(e.message());
        } catch (const std::exception& e) {
            window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        }
        return;
    }
    const auto chosen =
        dialogs.choose_save(window, title, _save_proposal(QString::fromLatin1(f->name)),
                            QString::fromLatin1(f->filter));
    if (!chosen) return;
    const auto client = current_client();
    const auto edit = _current_edit();
    if (!client || !edit || !_valid_edit(*edit)) return;
    const QString root = session->root();
    const QString manifest = session->path();
    const QString destination = *chosen;
    const QString out = QStringLiteral("out/music-") + new_uuid4() + QLatin1String(f->suffix);
    const Json arguments{{"format", f->format}, {"path", out.toStdString()}, {"edit", *edit}};
    run(
        [client, root, manifest, destination, format, arguments]() -> Json {
            const Json receipt = client->call(QStringLiteral("export"), arguments);
            const Json* path = member(receipt, "path");
            if (!path || !path->is_string())
                throw SessionError(
                    LocalizedText::plain(QStringLiteral("Export receipt names no file")));
            const QString relative = project_relative(root, to_qstring(*path));
            const NativeSession remembered(manifest);
            const QByteArray bytes =
                remembered
                    .reference(Json{{"path", relative.toStdString()},
                                    {"bytes", receipt.value("bytes", Json())},
                                    {"sha256", receipt.value("sha256", Json())}},
                               MAX_MUSIC_BYTES)
                    .second;
            return Json{{"path", publish_music_export(destination, format, bytes).toStdString()}};
        },
        [this, destination](const Json&) {
            window->set_status(talvenor::tr(QStringLiteral("저장 완료: ")) + destination);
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
    const auto chosen = dialogs.choose_save(window, talvenor::tr(QStringLiteral("내보내기")).text(),
                                            _save_proposal(QStringLiteral("talvenor.wav")),
                                            QStringLiteral("WAV (*.wav)"));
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
