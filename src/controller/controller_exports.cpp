// Exports and bundle save. Vector exports come straight from the verified
// artifacts of the shown revision; nothing is ever written from unverified data.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "base/uuid.h"
#include "controller/controller.h"
#include "link/platforms.h"
#include "model/kind_traits.h"
#include "pixel/editor/pixel_editor.h"
#include "pixel/files/pixel_exports.h"
#include "pixel/pixel_composite.h"
#include "store/export_writer.h"
#include "store/native_session.h"
#include "ui/document_editor.h"

namespace talvenor {

namespace {

// The receipt's path relative to the project, with "/" separators; an
// absolute path must lie inside the project.
QString project_relative(const QString& root, const QString& path) {
    if (!QDir::isAbsolutePath(path)) return path;
    // With root "/p", "/p/out/a.png" becomes "out/a.png", while "/q/a.png" becomes "../q/a.png"
    // and is refused below.
    const QString relative = QDir(root).relativeFilePath(path);
    // The second test covers Windows, where a file on another drive has no relative form and Qt
    // returns the absolute path.
    if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        throw SessionError(talvenor::tr(QStringLiteral("프로젝트 외부 파일은 읽을 수 없습니다.")));
    return QDir::fromNativeSeparators(relative);
}

}  // namespace

// Builds the path offered in the save dialog, under the project's "out" folder. With the title
// "A/B: plan" and the name "scene.svg", it ends in "out/A_B_ plan.svg". The suffix runs from the
// first dot, so a double suffix survives whole.
QString Controller::_save_proposal(const QString& name) const {
    if (!session) return name;
    // The document's title, made safe as a file name; the kind's suffix stays.
    QString stem = window->_state.title.trimmed();
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    stem.replace(unsafe, QStringLiteral("_"));
    // An empty title or one starting with a dot would give a nameless or hidden file, so the part
    // of the default name before its first dot is used instead.
    if (stem.isEmpty() || stem.startsWith(QLatin1Char('.')))
        stem = name.section(QLatin1Char('.'), 0, 0);
    return session->root() + QStringLiteral("/out/") + stem +
           name.mid(name.indexOf(QLatin1Char('.')));
}

// Picks the export route from the mode on screen. A mode without kind traits is exported from
// stored artifacts; the others go to their own method. The switch has no default, so a new KindId
// needs a case here or its export does nothing.
void Controller::export_format(const QString& format) {
    if (!session) return;
    const std::string mode = window->_state.mode.toStdString();
    const ExportFormat* f = export_format_of(mode, format.toStdString());
    if (!f) return;  // a format the mode does not list is ignored
    const KindTraits* kind = kind_of_mode(mode);
    // A scene leaves as the shown revision's verified artifact.
    if (!kind) return _export_artifact(*f);
    switch (kind->id) {
        case KindId::pixel:
            return export_pixel(format);
        case KindId::music:
            return export_music(format);
        case KindId::audio:
            return export_audio(format);
    }
}

std::optional<QString> Controller::_choose_export(const ExportFormat& format) {
    return dialogs.choose_save(
        window, talvenor::tr(QStringLiteral("내보내기")).text(),
        _save_proposal(
            QString::fromUtf8(format.default_name.data(), qsizetype(format.default_name.size()))),
        talvenor::tr(QString::fromUtf8(format.filter.data(), qsizetype(format.filter.size())))
            .text());
}

// The bytes are read before the dialog opens. A failed read is reported before the user picks a
// destination, and what is written belongs to the revision selected at the start, whatever happens
// while the dialog is open.
void Controller::_export_artifact(const ExportFormat& format) {
    const QString name = QString::fromUtf8(format.format.data(), qsizetype(format.format.size()));
    QByteArray bytes;
    try {
        bytes = session->export_bytes(name, selected_revision);
    } catch (const SessionError& e) {
        window->show_error(e.message());
        return;
    } catch (const std::exception& e) {
        window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        return;
    }
    const auto chosen = _choose_export(format);
    if (!chosen) return;
    try {
        const QString written = write_export(*chosen, name, bytes);
        window->set_status(talvenor::tr(QStringLiteral("저장 완료: ")) + written);
    } catch (const SessionError& e) {
        window->show_error(e.message());
    } catch (const std::exception& e) {
        window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
    }
}

// Has the writer export into the project first, then reads the result back against the receipt and
// gives the bytes to publish, which delivers them to the user's destination. It returns silently
// without a client or a valid edit context. Callers must already have ruled out running work and a
// pending request.
void Controller::_export_by_writer(const KindTraits& kind, const ExportFormat& format,
                                   const QString& destination, const Json& extra, bool sidecar,
                                   ExportPublisher publish) {
    const auto client = current_client();
    const auto edit = _current_edit();
    if (!client || !edit || !_valid_edit(*edit)) return;
    // The new uuid gives each export its own file inside the project, so a repeated export does
    // not collide with an earlier one.
    const QString out = QStringLiteral("out/") + QLatin1String(kind.mode) + QLatin1Char('-') +
                        new_uuid4() + QLatin1String(format.suffix);
    Json arguments{
        {"format", std::string(format.format)}, {"path", out.toStdString()}, {"edit", *edit}};
    // Entries in extra are written last, so one named "format", "path" or "edit" would replace the
    // value set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
    // These are copied out so that the work lambda needs neither this nor the controller's
    // session. The session exists here because _current_edit returns nothing without one.
    const QString root = session->root();
    const QString manifest = session->path();
    const std::int64_t limit = kind.export_limit;
    run(
        [client, root, manifest, arguments, limit, sidecar, destination, publish]() -> Json {
            const Json receipt = client->call(QStringLiteral("export"), arguments);
            const NativeSession remembered(manifest);
            // Takes the names of three receipt members and reads the file they describe, passing
            // on the size and hash the receipt states together with the kind's size limit. A
            // receipt without a string path throws and ends the export.
            const auto verified = [&](const char* path, const char* sha, const char* bytes) {
                const Json* p = member(receipt, path);
                if (!p || !p->is_string())
                    throw SessionError(
                        LocalizedText::plain(QStringLiteral("Export receipt names no file")));
                return remembered
                    .reference(Json{{"path", project_relative(root, to_qstring(*p)).toStdString()},
                                    {"bytes", receipt.value(bytes, Json())},
                                    {"sha256", receipt.value(sha, Json())}},
                               limit)
                    .second;
            };
            const QByteArray content = verified("path", "sha256", "bytes");
            std::optional<QByteArray> metadata;
            // The sidecar is read before publish runs, so a receipt with bad metadata stops the
            // export before either file reaches the destination.
            if (sidecar) metadata = verified("metadata_path", "metadata_sha256", "metadata_bytes");
            publish(destination, content, metadata);
            return Json::object();
        },
        [this, destination](const Json&) {
            window->set_status(talvenor::tr(QStringLiteral("저장 완료: ")) + destination);
        });
}

// Has two routes. On the latest revision of a connected document the writer produces the file;
// otherwise a single frame is composited here from the state on screen, and other formats are
// silently ignored.
void Controller::export_pixel(const QString& format) {
    const KindTraits& kind = kind_traits(KindId::pixel);
    const ExportFormat* f = export_format_of(kind.mode, format.toStdString());
    if (!f || working || pending_mutation) return;
    const auto* editor = qobject_cast<const PixelEditor*>(window->_pixel_editor);
    const QString frame = editor ? editor->selected_frame_id() : QString();
    const bool frameImage =
        format == QLatin1String("png") || format == QLatin1String("indexed_png");

    if (!_matches() || selected_revision) {
        // Without a live writer only the shown frame can leave, composited here.
        if (!frameImage || !window->_state.pixel) return;
        // The image is encoded into memory before the dialog opens, so an encoding failure leaves
        // no partial file behind.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        const QImage image = format == QLatin1String("png")
                                 ? composite_image(*window->_state.pixel, frame.toStdString())
                                 : indexed_image(*window->_state.pixel, frame.toStdString());
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
            window->show_error(LocalizedText::plain(QStringLiteral("Pixel PNG encoding failed")));
            return;
        }
        const auto chosen = _choose_export(*f);
        if (!chosen) return;
        try {
            // Both frame formats are written as "png", because the indexed image is also saved in
            // a PNG container.
            write_export(*chosen, QStringLiteral("png"), bytes);
        } catch (const SessionError& e) {
            window->show_error(e.message());
        } catch (const std::exception& e) {
            window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        }
        return;
    }
    // The writer is told the edit context but not the draft, so unapplied pixels would be absent
    // from its export. The local route above returns before this check.
    if (editor && editor->has_draft()) {
        window->show_error(talvenor::tr(QStringLiteral("도트 초안을 먼저 적용하거나 버리세요.")));
        return;
    }
    const auto chosen = _choose_export(*f);
    if (!chosen) return;
    Json extra = Json::object();
    // The frame id is sent for single-frame formats when a frame is selected. A spritesheet goes
    // without one and is the format that asks for a metadata sidecar.
    if (frameImage && !frame.isEmpty()) extra["frame_id"] = frame.toStdString();
    _export_by_writer(kind, *f, *chosen, extra, format == QLatin1String("spritesheet"),
                      [format](const QString& destination, const QByteArray& content,
                               const std::optional<QByteArray>& sidecar) {
                          publish_pixel_export(destination, format, content, sidecar);
                      });
}

// Sends the save through mutate like any other change, so it occupies the pending slot and
// mutation_done reports the location. A cancelled dialog and a blank name both end it without a
// message; "  demo " is sent as "demo".
void Controller::save_bundle() {
    if (working || pending_mutation) return;
    if (!session || !_matches()) {
        window->show_error(
            talvenor::tr(QStringLiteral("편집 가능한 번들을 앱에서 연 뒤 저장하세요.")));
        return;
    }
    if (selected_revision) {
        window->show_error(talvenor::tr(QStringLiteral("최신 리비전에서 저장하세요.")));
        return;
    }
    if (_refuse_editor_drafts()) return;
    const auto name = dialogs.ask_text(window, talvenor::tr(QStringLiteral("번들 저장")).text(),
                                       talvenor::tr(QStringLiteral("새 번들 이름")).text(),
                                       QStringLiteral("talvenor-desktop"));
    if (!name || name->trimmed().isEmpty()) return;
    // Read after the dialog closes, so the base revision is the one loaded when the name is
    // confirmed, not when the question appeared.
    const auto edit = _current_edit();
    if (!edit || !_valid_edit(*edit)) {
        window->show_error(talvenor::tr(QStringLiteral("편집 기준을 새로 읽어야 합니다.")));
        return;
    }
    mutate(
        QStringLiteral("doc"),
        Json{{"action", "bundle_save"}, {"name", name->trimmed().toStdString()}, {"edit", *edit}});
}

// Shows the install plan and starts the work only after the user confirms. A failed or incomplete
// plan ends with a message and nothing is installed.
void Controller::install_engine() {
    if (working) return;
    Json plan;
    try {
        plan = engine_install_plan();
    } catch (const McpError& e) {
        window->show_error(e.message());
        return;
    } catch (const std::exception& e) {
        window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        return;
    }
    const Json* version = plan.contains("version") ? &plan["version"] : nullptr;
    const Json* bytes = plan.contains("bytes") ? &plan["bytes"] : nullptr;
    const Json* url = plan.contains("url") ? &plan["url"] : nullptr;
    // The types are checked here because the get calls below throw on a mismatch.
    if (!version || !version->is_string() || !bytes || !bytes->is_number() || !url ||
        !url->is_string()) {
        window->show_error(talvenor::tr(
            QStringLiteral("이 운영체제·아키텍처의 제작 엔진을 아직 준비하지 못했습니다.")));
        return;
    }
    // What will be fetched, how much and from where, before anything is fetched.
    const QString text =
        talvenor::tr_values(
            QStringLiteral("Gravelin {value0} 제작 엔진을 설치합니다.\n다운로드: {value1:.1f} "
                           "MiB\n출처: {value2}\n\n파일 해시를 확인한 뒤 사용자 앱 데이터 "
                           "폴더에 설치합니다."),
            {QString::fromStdString(version->get<std::string>()), bytes->get<double>() / 1048576.0,
             QString::fromStdString(url->get<std::string>())})
            .text();
    if (!dialogs.confirm(window, QStringLiteral("제작 엔진 설치"), text)) return;
    // The namespace qualifier is needed: inside this class, plain install_engine would name this
    // method, not the free function that does the work.
    run([cancel = cancel_event] { return talvenor::install_engine(cancel); },
        [this](const Json&) {
            window->set_status(talvenor::tr(
                QStringLiteral("제작 엔진을 설치했습니다. 새 프로젝트나 번들을 열 수 있습니다.")));
        });
}

// Only remembers the chosen path; the document open now is not affected.
void Controller::choose_engine() {
    if (working) return;
    const auto chosen = dialogs.choose_file(
        window, talvenor::tr(QStringLiteral("Gravelin 제작 엔진 선택")).text(), QString());
    if (!chosen) return;
    const QFileInfo info(*chosen);
    // Must come before canonicalFilePath, which returns an empty string for a path that does not
    // exist. The stored path also has symbolic links resolved, so it may differ from the one
    // chosen.
    if (!info.isFile()) {
        window->show_error(talvenor::tr(QStringLiteral("제작 엔진 실행 파일을 선택하세요.")));
        return;
    }
    // The writer verifies the engine by hash; the path it gets is the file itself.
    engine = info.canonicalFilePath();
    window->set_status(
        talvenor::tr(QStringLiteral("선택한 엔진은 다음 문서를 열 때 해시 검증 후 사용합니다: ")) +
        QFileInfo(*engine).fileName());
}

}  // namespace talvenor
