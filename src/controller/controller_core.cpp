// Construction, the single writer worker, opening sessions, projects and
// bundles, the refresh, revision selection and closing.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_transport.h"
#include "audio/files/audio_files.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "music/files/music_files.h"
#include "recording/panel/recording_panel.h"
#include "shell/folder_dialog.h"
#include "shell/i18n_widgets.h"
#include "store/bundle_workspace.h"
#include "store/native_session.h"
#include "store/session_error.h"
#include "ui/document_editor.h"
#include "ui/input_panel.h"
#include "ui/vector_canvas.h"

namespace talvenor {

namespace {
// Numbers the worker threads across all controllers in the process. The constructor increments it
// for the edit lane and reads it again for the control lane, so the first controller gets
// "talvenor-mcp-1" and "talvenor-ai-control-1".
std::atomic<int> threadCounter{0};

}  // namespace

// Rethrows the exception being handled and sorts it by type, so it must be called from inside a
// catch block; with no active exception the bare throw ends the process. Only McpError carries a
// code and details. The other types leave the code empty, so classify_error treats them as plain
// errors, neither conflicts nor unknown outcomes.
OperationError error_from_current() {
    try {
        throw;
    } catch (const McpError& e) {
        return {e.message(), e.code(), e.details()};
    } catch (const SessionError& e) {
        return {e.message(), QString()};
    } catch (const std::exception& e) {
        return {LocalizedText::plain(QString::fromUtf8(e.what())), QString()};
    } catch (...) {
        return {LocalizedText::plain(QStringLiteral("unknown failure")), QString()};
    }
}

namespace {

QString session_file(const QString& root) {
    return root + QStringLiteral("/.talvenor/native/session.json");
}
}  // namespace

// Fills each dialog hook with its real Qt version. The file and text hooks turn a cancelled dialog
// into nullopt, which callers test before going on.
ControllerDialogs ControllerDialogs::standard() {
    ControllerDialogs d;
    d.choose_folder = [](QWidget* parent, const QString& title) {
        return talvenor::choose_folder(parent, title);
    };
    d.choose_save = [](QWidget* parent, const QString& title, const QString& name,
                       const QString& filter) -> std::optional<QString> {
        // Qt reports a cancelled file dialog as an empty string, hence the conversion to nullopt
        // below.
        const QString chosen = QFileDialog::getSaveFileName(parent, title, name, filter);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    d.choose_file = [](QWidget* parent, const QString& title,
                       const QString& filter) -> std::optional<QString> {
        const QString chosen = QFileDialog::getOpenFileName(parent, title, QString(), filter);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    d.ask_text = [](QWidget* parent, const QString& title, const QString& label,
                    const QString& initial) -> std::optional<QString> {
        // The ok flag separates Cancel from accepted empty text: the first gives nullopt, the
        // second an empty string that the caller has to judge. new_project, for instance, rejects
        // a blank title itself.
        bool ok = false;
        const QString text =
            QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    // Takes the title as its untranslated source, because the box stays subscribed to language
    // changes while exec() runs its own event loop and must be able to translate the title again.
    // The body text arrives finished and is not bound.
    d.confirm = [](QWidget* parent, const QString& title_source, const QString& text) {
        QMessageBox box(QMessageBox::Question, QString(), text,
                        QMessageBox::Ok | QMessageBox::Cancel, parent);
        bind_text(&box, title_source, kSetWindowTitle);
        // Keeps names or messages that contain markup from being rendered as rich text.
        box.setTextFormat(Qt::PlainText);
        // Pressing Enter at once must not confirm, so Cancel is the default.
        box.setDefaultButton(QMessageBox::Cancel);
        subscribe_language([&box](const QString&) { retranslate(&box); }, &box);
        return box.exec() == QMessageBox::Ok;
    };
    return d;
}

// The order matters. Both lanes and the completion connections must exist before a session or
// project is opened, because opening may call run(), which posts to the edit lane. The recording
// panel is built before that too, since the refresh inside open_session feeds it. If both a
// session path and a project are given, the session path wins.
Controller::Controller(MainWindow* window_, const std::optional<QString>& session_path,
                       const std::optional<QString>& project, const std::optional<QString>& engine_,
                       Router open_router, Router new_router)
    : QObject(window_),
      window(window_),
      engine(engine_),
      cancel_event(std::make_shared<std::atomic<bool>>(false)),
      dialogs(ControllerDialogs::standard()) {
    qRegisterMetaType<std::shared_ptr<talvenor::CompletionPacket>>();
    edit_lane_ =
        std::make_unique<WorkerLane>(QStringLiteral("talvenor-mcp-%1").arg(++threadCounter));
    qRegisterMetaType<std::shared_ptr<talvenor::ControlPacket>>();
    control_lane_ =
        std::make_unique<WorkerLane>(QStringLiteral("talvenor-ai-control-%1").arg(threadCounter));
    // Completions are emitted on a lane's thread. The queued connection moves them to the
    // controller's thread, where the window may be touched.
    connect(this, &Controller::completed, this, &Controller::on_completed, Qt::QueuedConnection);
    connect(this, &Controller::ai_control_completed, this, &Controller::_ai_control_done,
            Qt::QueuedConnection);
    connect_window(std::move(open_router), std::move(new_router));
    _build_recording_panel();
    _connect_inputs();
    timer = new QTimer(this);
    // Polls the session twice a second. An unforced refresh returns early while the stamp is
    // unchanged, so an idle tick costs little more than a look at the file's time and size.
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });
    if (session_path)
        open_session(*session_path);
    else if (project)
        open_path(*project);
    timer->start();
    unsubscribe_ = subscribe_language(
        [this](const QString&) {
            // Forced, because the language is not part of the stamp and an ordinary refresh would
            // be skipped, leaving text in the old language.
            if (!closing) refresh(true);
        },
        this);
}

Controller::~Controller() {
    if (unsubscribe_) unsubscribe_();
    if (edit_lane_->running()) {
        // close() normally stopped the worker already; this covers a controller
        // destroyed without it.
        closing = true;
        // Raised before the lane is stopped, because a start_writer call still running there was
        // handed this same flag.
        cancel_event->store(true);
        edit_lane_->stop();
    }
    _close_control();
}

// Wires the window's signals to the controller. The two routers let an owner take over opening and
// creating; an empty router falls back to open_dialog or new_project on this controller.
void Controller::connect_window(Router open_router, Router new_router) {
    MainWindow* w = window;
    connect(w, &MainWindow::open_requested, this,
            [this, open_router] { open_router ? open_router() : open_dialog(); });
    connect(w, &MainWindow::new_requested, this,
            [this, new_router] { new_router ? new_router() : new_project(); });
    connect(w, &MainWindow::refresh_requested, this, [this] { refresh(true); });
    connect(w, &MainWindow::export_requested, this, &Controller::export_format);
    connect(w, &MainWindow::save_requested, this, &Controller::save_bundle);
    connect(w, &MainWindow::select_revision, this, &Controller::select_revision);
    connect(w, &MainWindow::edit_requested, this, &Controller::edit);
    // Builds one slot per document kind. The mode text is copied into the lambda, so edit_kind
    // gets the right mode although the signal carries nothing but the edit fields.
    const auto editOf = [this](KindId id) {
        return [this, mode = QString(QLatin1String(kind_traits(id).mode))](const Json& f) {
            edit_kind(mode, f);
        };
    };
    connect(w, &MainWindow::pixel_edit_requested, this, editOf(KindId::pixel));
    connect(w, &MainWindow::music_edit_requested, this, editOf(KindId::music));
    connect(w, &MainWindow::audio_edit_requested, this, editOf(KindId::audio));
    connect(w, &MainWindow::canvas_edit_requested, this, &Controller::edit_canvas);
    connect(w, &MainWindow::history_requested, this, &Controller::history);
    // The cast gives null when the window's audio editor is not an AudioEditor, and then the
    // import signal is simply not connected.
    if (auto* audio = qobject_cast<AudioEditor*>(w->_audio_editor))
        connect(audio, &AudioEditor::import_requested, this, &Controller::import_audio);
    connect(w, &MainWindow::retry_requested, this, &Controller::retry_mutation);
    connect(w, &MainWindow::draft_reload_requested, this, &Controller::reload_draft);
    connect(w, &MainWindow::engine_install_requested, this, &Controller::install_engine);
    connect(w, &MainWindow::engine_choose_requested, this, &Controller::choose_engine);
    connect(w, &MainWindow::ai_control_requested, this, &Controller::control_ai);
    connect(w, &MainWindow::ai_control_query_requested, this, &Controller::query_ai_control);
    connect(w, &MainWindow::ai_control_retry_requested, this, &Controller::retry_ai_control);
    connect(w, &MainWindow::ai_control_resolve_requested, this, &Controller::resolve_ai_control);
}

// Hands out a shared reference taken under the lock, so the caller's client object stays alive
// even if replace_client or close() swaps the member out meanwhile. The result is null while no
// writer is connected.
std::shared_ptr<McpClient> Controller::current_client() const {
    std::lock_guard lock(client_lock_);
    return client_;
}

// Runs the operation on the edit lane and its callback back on the controller's thread, one
// operation at a time. A call made while another is working, or after closing, is dropped without
// an error and neither function runs, so callers that must not lose a request check the working
// flag first. The operation must not touch widgets.
void Controller::run(Operation operation, Callback callback) {
    if (working || closing) return;
    // Set before the work is posted, so that a second call arriving before the lane starts is
    // already refused.
    working = true;
    window->set_busy(true);
    _forward_busy();
    QMetaObject::invokeMethod(
        edit_lane_->worker(),
        [this, operation = std::move(operation), callback = std::move(callback)] {
            auto packet = std::make_shared<CompletionPacket>();
            packet->callback = callback;
            // Nothing may escape into the lane's event loop, so any failure is turned into packet
            // data here and classified later on the controller's thread.
            try {
                packet->result = operation();
            } catch (...) {
                packet->error = error_from_current();
            }
            if (!closing) Q_EMIT completed(packet);
        },
        Qt::QueuedConnection);
}

// Ends an operation on the controller's thread: a result goes to the callback, an error to
// classify_error. An exception from the callback itself is just shown; it does not pass through
// classify_error, so a pending mutation is left as it is.
void Controller::on_completed(const std::shared_ptr<CompletionPacket>& packet) {
    // Cleared before the callback, because callbacks may start the next operation. open_created,
    // for example, can reach run() again through open_session, which would be refused if the flag
    // were still set.
    working = false;
    window->set_busy(false);
    if (!packet->error) {
        try {
            if (packet->callback) packet->callback(packet->result);
        } catch (...) {
            window->show_error(error_from_current().message);
        }
    } else {
        classify_error(*packet->error);
    }
    // Only now is it known whether the outcome left the page in doubt (or
    // the callback started the next operation).
    _forward_busy();
}

void Controller::_forward_busy() {
    // The panel also stays busy while an earlier change is in doubt, even though no operation is
    // running then.
    if (recording_panel) recording_panel->set_operation_busy(working || window->_uncertain);
}

// Sorts a failed operation into three outcomes. An unknown outcome keeps the pending mutation, so
// the same request can be asked about again. A conflict code drops it, keeps the drafts and
// refreshes. Any other error drops it and is shown as it is. With "revision_conflict" on a pending
// apply, the matching editor is marked, the doubt ends, the conflict is shown and the page is read
// again.
void Controller::classify_error(const OperationError& error) {
    static const QStringList conflictCodes{"context_stale",
                                           "request_limit",
                                           "request_expired",
                                           "context_conflict",
                                           "document_changed",
                                           "history_conflict",
                                           "revision_conflict",
                                           "idempotency_conflict",
                                           "precondition_required",
                                           "context_target_unavailable",
                                           "context_selection_forbidden"};
    // Remembered here because both later branches need it after pending_mutation has been reset.
    bool pendingInput = false;
    if (pending_mutation) {
        pendingInput = pending_mutation->tool == QLatin1String("input");
        const Json& a = pending_mutation->arguments;
        if (pending_mutation->tool == QLatin1String("apply")) {
            // Marks the draft in the editor that sent the change, found from the mutation's own
            // arguments and not from the page now showing. The flag tells the editor whether the
            // outcome is unknown or definite.
            if (const KindTraits* k = kind_of_arguments(a))
                if (DocumentEditor* e = window->editor_for(
                        QString::fromLatin1(k->mode.data(), qsizetype(k->mode.size()))))
                    e->mark_error(error.message, error.code == QLatin1String("outcome_unknown"));
            const auto& key = pending_mutation->draft_key;
            // Canvas drafts are recognised by the first part of their draft key.
            if (key && (*key)[0] == QLatin1String("vector-canvas"))
                window->_canvas->mark_error(error.message,
                                            error.code == QLatin1String("outcome_unknown"));
        }
    }
    // Returns without resetting the pending mutation or refreshing. While it is kept, open_dialog,
    // new_project and create_project refuse to start. Without a pending mutation the same code
    // falls through and is shown as an ordinary error.
    if (error.code == QLatin1String("outcome_unknown") && pending_mutation) {
        window->show_conflict(
            talvenor::tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 보내지 "
                                        "않고 같은 요청의 결과만 다시 확인할 수 있습니다.")),
            true);
        return;
    }
    // Any other answer to a sent request is definite: the doubt ends before
    // the conflict or the error is shown, and every draft is kept.
    if (pending_mutation) window->end_uncertainty();
    if (conflictCodes.contains(error.code)) {
        pending_mutation.reset();
        if (pendingInput) {
            // An input request has window state of its own, which must be released along with the
            // mutation, or the input would still count as pending.
            window->_input_pending = false;
            window->complete_mutation(std::nullopt);
            window->_input_panel->conflict();
            window->show_error(
                talvenor::tr(QStringLiteral("이미지 입력/AI 문맥의 기준이 충돌했습니다. 문맥 "
                                            "초안과 문서 초안을 보존했습니다. ")) +
                error.message);
        } else {
            window->show_conflict(
                talvenor::tr(QStringLiteral(
                    "다른 변경 또는 쓰기 기준과 충돌했습니다. 초안을 보존했습니다. ")) +
                error.message);
        }
        refresh(true);
        return;
    }
    pending_mutation.reset();
    if (pendingInput) {
        window->_input_pending = false;
        window->complete_mutation(std::nullopt);
    }
    window->show_error(error.message);
    refresh(true);
}

// Decides whether the open session may be edited: a client must be running, its folder must equal
// the session's root, and its session id must equal the one in the session data. Comparing the
// folder alone would accept a client that serves another session of the same project.
bool Controller::_matches() const {
    if (!session) return false;
    std::lock_guard lock(client_lock_);
    if (!client_ || !client_->running() || !owned_root_) return false;
    return *owned_root_ == session->root() &&
           client_->sid() ==
               std::optional<QString>(
                   session->data().contains("sid") && session->data()["sid"].is_string()
                       ? QString::fromStdString(session->data()["sid"].get<std::string>())
                       : QString());
}

// Opens a manifest and, if its session is active, connects a writer on the edit lane. The page is
// shown before that connection exists, so it starts read-only and becomes editable with the
// refresh after _connect. start_if_ended allows a new writer for a session that has ended or whose
// writer is gone.
void Controller::open_session(const QString& manifest, bool start_if_ended) {
    std::unique_ptr<NativeSession> opened;
    try {
        // Built and read once in a local pointer first, so a manifest that fails to load leaves
        // the current session in place.
        opened = std::make_unique<NativeSession>(manifest);
        (void)opened->state(std::nullopt, false);
    } catch (...) {
        window->show_error(error_from_current().message);
        return;
    }
    session = std::move(opened);
    // The selected revision and the stamp belong to the previous session and must not carry over.
    selected_revision.reset();
    last_stamp_.reset();
    refresh(true);
    const Json& data = session->data();
    // Already connected, as after create_project or open_bundle, where replace_client ran before
    // the session was opened. A second connection would needlessly replace that client.
    if (_matches()) return;
    if (data.value("status", Json()) != Json("active")) {
        if (start_if_ended) _start_owned_writer();
        return;
    }
    const Json sid = data.value("sid", Json());
    if (!sid.is_string() || sid.get<std::string>().empty()) {
        window->show_error(
            talvenor::tr(QStringLiteral("세션 ID가 없어 writer에 연결할 수 없습니다.")));
        return;
    }
    // Copied out because the lambda runs on the lane, where the session member may since have been
    // replaced.
    const QString root = session->root();
    const QString sidText = QString::fromStdString(sid.get<std::string>());
    _connect([this, root, sidText, start_if_ended] {
        try {
            replace_client(root, sidText);
        } catch (const McpError& e) {
            // The session still reads "active" but its writer is gone (it
            // was killed or crashed): nobody holds the project, so a
            // project opened by its folder gets a writer of its own,
            // which takes the session over.
            const Json live = e.details().value("sid", Json());
            // Takes over only if all three hold: the caller allowed it, the code is
            // "document_changed", and the error names no live session id. If an id is given, some
            // session is still live there and the error goes on to the user.
            if (!start_if_ended || e.code() != QLatin1String("document_changed") || !live.is_null())
                throw;
            replace_client(root, std::nullopt);
        }
    });
}

// Tries the forms in order. A file named session.json opens directly and is not given a new writer
// if it has ended. A folder ending in .talvenor that holds a manifest.json opens as a bundle. Any
// other path counts as a project folder if it contains a session file that is not a symbolic link,
// and such a project may start its own writer.
void Controller::open_path(const QString& path) {
    const QFileInfo info(path);
    if (info.fileName() == QLatin1String("session.json")) return open_session(path);
    if (info.isDir() && info.fileName().endsWith(QLatin1String(".talvenor")) &&
        QFileInfo(path + QStringLiteral("/manifest.json")).isFile())
        return open_bundle(path);
    const QString file = session_file(path);
    if (QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) return open_session(file, true);
    window->show_error(talvenor::tr(
        QStringLiteral("프로젝트 폴더 또는 저장한 .talvenor 번들 폴더를 선택하세요.")));
}

void Controller::_start_owned_writer() {
    const QString root = session->root();
    _connect([this, root] { replace_client(root, std::nullopt); });
}

// Runs the given connect step on the lane. If it throws, run() delivers the error to
// classify_error and the callback below is skipped.
void Controller::_connect(std::function<void()> connect) {
    // Reads the session again once connected, unless another one was opened meanwhile.
    NativeSession* opening = session.get();
    run(
        [connect = std::move(connect)]() -> Json {
            connect();
            return Json::object();
        },
        [this, opening](const Json&) {
            // The pointer is compared, never dereferenced, so it does no harm if that session has
            // been destroyed by now.
            if (session.get() != opening) return;
            last_stamp_.reset();
            refresh(true);
        });
}

void Controller::open_dialog() {
    if (working || pending_mutation) return;
    const auto chosen = dialogs.choose_folder(
        window, talvenor::tr(QStringLiteral("프로젝트 또는 .talvenor 번들 열기")).text());
    if (chosen) open_path(*chosen);
}

// Swaps the writer connection and blocks while doing so, so it is called from operations on the
// edit lane. The old client is detached and closed first, then a new one is started or attached,
// then published together with its folder. An empty attach_session asks for a writer for the
// folder; a value attaches to that session.
void Controller::replace_client(const QString& folder,
                                const std::optional<QString>& attach_session) {
    std::shared_ptr<McpClient> previous;
    {
        std::lock_guard lock(client_lock_);
        // Detached under the lock, but closed after it is released, so _matches and current_client
        // on other threads do not wait for the shutdown. From here until the new client is
        // published, _matches is false and the page is read-only.
        previous = std::move(client_);
        client_.reset();
        owned_root_.reset();
        if (closing) throw McpError(talvenor::tr(QStringLiteral("앱이 종료되고 있습니다.")));
    }
    if (previous) previous->close();
    std::shared_ptr<McpClient> next;
    try {
        next = start_writer(folder, engine, cancel_event, attach_session);
    } catch (const McpError& e) {
        // A busy project leads to sharing the existing writer, provided the caller did not already
        // ask for a particular session. Its id is taken from "sid", or from "writer_sid" if the
        // first is missing or empty. With neither, the busy error stands.
        if (e.code() != QLatin1String("project_busy") || attach_session) throw;
        QString busySid;
        for (const char* key : {"sid", "writer_sid"}) {
            const Json v = e.details().value(key, Json());
            if (v.is_string() && !v.get<std::string>().empty()) {
                busySid = QString::fromStdString(v.get<std::string>());
                break;
            }
        }
        if (busySid.isEmpty()) throw;
        next = start_writer(folder, std::nullopt, cancel_event, busySid);
    }
    bool wasClosing = false;
    {
        std::lock_guard lock(client_lock_);
        // Checked again because close() may have run while the writer was starting. It found no
        // client to take then, so the new one has to be closed here or nobody would close it.
        wasClosing = closing;
        if (!wasClosing) {
            client_ = next;
            // Stored in canonical form, with links resolved, because _matches compares it with the
            // session's root as plain text.
            owned_root_ = QFileInfo(folder).canonicalFilePath();
        }
    }
    if (wasClosing) {
        next->close();
        throw McpError(talvenor::tr(QStringLiteral("앱이 종료되어 제작 연결을 정리했습니다.")));
    }
}

// Shared end of create_project and open_bundle. With attached_only, the project already had a
// writer and its document was left alone, so the status line says why the requested document did
// not appear.
void Controller::open_created(const Json& result, const QString& attachedStatus) {
    if (result.value("attached_only", false)) {
        open_session(QString::fromStdString(result.value("path", std::string())));
        window->set_status(talvenor::tr(attachedStatus));
        return;
    }
    open_session(QString::fromStdString(result.value("path", std::string())));
}

// Loads a bundle into a project. A bundle at /p/.talvenor/bundles/a.talvenor belongs to project /p
// and loads as .talvenor/bundles/a.talvenor. One at /docs/a.talvenor makes /docs the project and
// loads as a.talvenor. With isolated set, the bundle is staged first, and the staged folder and
// path replace these.
void Controller::open_bundle(const QString& bundle, bool isolated) {
    const QFileInfo info(bundle);
    // The canonical path is empty when the target does not exist, so the absolute path stands in
    // for it.
    const QString resolved =
        info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    QDir parent = QFileInfo(resolved).dir();
    QString project = parent.absolutePath();
    if (parent.dirName() == QLatin1String("bundles")) {
        QDir up = parent;
        up.cdUp();
        if (up.dirName() == QLatin1String(".talvenor")) {
            up.cdUp();
            project = up.absolutePath();
        }
    }
    const QString loadPath = QDir(project).relativeFilePath(resolved);
    run(
        [this, resolved, project, loadPath, isolated]() -> Json {
            QString work = project;
            QString load = loadPath;
            if (isolated) {
                const auto copy = stage_bundle(resolved);
                work = copy.first;
                load = copy.second;
            }
            replace_client(work, std::nullopt);
            auto c = current_client();
            if (!c) throw McpError(talvenor::tr(QStringLiteral("앱이 종료되고 있습니다.")));
            // When this client does not own the writer, somebody else is working in the project.
            // Loading the bundle would replace their document, so the operation stops here.
            if (!c->owns_writer())
                return Json{{"attached_only", true}, {"path", session_file(work).toStdString()}};
            c->call(QStringLiteral("doc"),
                    Json{{"action", "bundle_load"}, {"path", load.toStdString()}});
            c->call(QStringLiteral("inspect"), Json{{"lod", "summary"}});
            return Json{{"path", session_file(work).toStdString()}};
        },
        [this](const Json& result) {
            open_created(result, QStringLiteral("기존 공유 작업에 연결했습니다. 현재 문서를 "
                                                "보호하기 위해 번들로 교체하지 않았습니다."));
        });
}

void Controller::new_project() {
    if (working || pending_mutation) return;
    const auto folder = dialogs.choose_folder(
        window, talvenor::tr(QStringLiteral("새 프로젝트를 저장할 폴더")).text());
    if (!folder) return;
    const auto title = dialogs.ask_text(window, talvenor::tr(QStringLiteral("새 프로젝트")).text(),
                                        talvenor::tr(QStringLiteral("문서 제목")).text(),
                                        talvenor::tr(QStringLiteral("새로운 작업")).text());
    // A title of nothing but spaces counts as a cancel.
    if (!title || title->trimmed().isEmpty()) return;
    create_project(*folder, title->trimmed());
}

// Creates a document in a folder, making the folder if needed, with every slow step on the edit
// lane. With a source, audio mode stages a sound file and any other mode stages the source as
// MIDI. Width and height are used only when there is no source and the mode is neither music nor
// audio.
void Controller::create_project(const QString& root, const QString& title, const QString& mode,
                                int width, int height, const std::optional<QString>& source) {
    if (working || pending_mutation) return;
    const QString resolved = QFileInfo(root).absoluteFilePath();
    run(
        [this, resolved, title, mode, width, height, source]() -> Json {
            if (!QDir().mkpath(resolved))
                throw SessionError(
                    LocalizedText::plain(QStringLiteral("Cannot create folder: ") + resolved));
            replace_client(resolved, std::nullopt);
            auto c = current_client();
            if (!c) throw McpError(talvenor::tr(QStringLiteral("앱이 종료되고 있습니다.")));
            // As in open_bundle, a project held by another writer is joined and its document is
            // not replaced.
            if (!c->owns_writer())
                return Json{{"attached_only", true},
                            {"path", session_file(resolved).toStdString()}};
            const std::string t = title.trimmed().toStdString();
            // Null for a mode that is not known. Every is() test is then false, so without a
            // source the last branch creates a document from width and height and sends no mode.
            const KindTraits* kind = kind_of_mode(mode.toStdString());
            const auto is = [kind](KindId id) { return kind && kind->id == id; };
            Json args;
            if (source && is(KindId::audio)) {
                // The writer reads and resamples the staged WAV; an MP3 arrives decoded.
                const StagedAudio staged = stage_audio(resolved, *source);
                args = Json{{"action", "open"},
                            {"path", staged.path.toStdString()},
                            {"title", t},
                            {"vision", false}};
                if (staged.original_path)
                    args["original_path"] = staged.original_path->toStdString();
                if (staged.provenance) args["provenance"] = *staged.provenance;
            } else if (source) {
                // The writer parses the MIDI file; the app only copies it in.
                const StagedMidi staged = stage_midi(resolved, *source);
                args = Json{{"action", "open"},
                            {"path", staged.src.toStdString()},
                            {"title", t},
                            {"vision", false}};
            } else if (is(KindId::music)) {
                args = Json{{"action", "new"},
                            {"mode", std::string(kind->mode)},
                            {"title", t},
                            {"length_ticks", 15360},
                            {"vision", false}};
            } else if (is(KindId::audio)) {
                args = Json{{"action", "new"},
                            {"mode", std::string(kind->mode)},
                            {"title", t},
                            {"length_samples", 480000},
                            {"vision", false}};
            } else {
                args = Json{{"action", "new"},
                            {"width", width},
                            {"height", height},
                            {"title", t},
                            {"vision", false}};
                if (is(KindId::pixel)) args["mode"] = std::string(kind->mode);
            }
            c->call(QStringLiteral("doc"), args);
            c->call(QStringLiteral("inspect"), Json{{"lod", "summary"}});
            return Json{{"path", session_file(resolved).toStdString()}};
        },
        [this](const Json& result) {
            open_created(result, QStringLiteral("기존 공유 작업에 연결했습니다. 현재 문서를 "
                                                "보호하기 위해 새 문서로 교체하지 않았습니다."));
        });
}

// Collects what decides whether a refresh would show anything new. The revision and the client's
// state are included because choosing a revision or losing the writer changes the page without
// touching the file. If the file cannot be read, its fields keep their defaults. The session must
// not be null.
Controller::Stamp Controller::stamp() {
    Stamp s;
    std::error_code ec;
    const std::filesystem::path p(session->path().toStdString());
    const auto time = std::filesystem::last_write_time(p, ec);
    if (!ec)
        s.mtime_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const auto size = std::filesystem::file_size(p, ec);
    if (!ec) s.size = std::int64_t(size);
    s.revision = selected_revision;
    const auto c = current_client();
    s.has_client = c != nullptr;
    s.running = c && c->running();
    return s;
}

// Reads the session again and rebuilds the window state from it. Unless forced, it returns early
// when the stamp matches the last successful one.
void Controller::refresh(bool force) {
    if (!session || closing) return;
    // Taken before the file is read. If the writer saves during the read, the next tick sees a
    // different stamp and reads again; a stamp taken afterwards could hide that change.
    const Stamp now = stamp();
    if (!force && last_stamp_ && *last_stamp_ == now) return;
    try {
        session->refresh();
        const bool editable = _matches();
        StateRecord record = session->state(selected_revision, editable);
        _fill_input_preview(record);
        const auto c = current_client();
        // The page is "owned" when this client holds the writer, "attached" when it shares someone
        // else's, and "readonly" when _matches fails.
        record.connection = editable ? (c && c->owns_writer() ? QStringLiteral("owned")
                                                              : QStringLiteral("attached"))
                                     : QStringLiteral("readonly");
        record.ai_control_available =
            editable && !selected_revision && record.status == QLatin1String("active");
        const KindTraits* kind = kind_of_mode(record.mode.toStdString());
        // A mode without known traits counts as recordable; a known kind decides for itself.
        record.recording_editable = record.ai_control_available && (!kind || kind->recordable);
        window->set_state(record);
        _drop_stale_control();
        last_stamp_ = now;
        if (recording_panel) {
            recording_panel->set_session(record.recordings, record.recording_editable);
            _forward_busy();
            _follow_recordings();
        }
    } catch (...) {
        const OperationError error = error_from_current();
        window->show_error(error.message);
        // With no stamp left, the next timer tick tries again even if the file has not changed.
        last_stamp_.reset();
        const KindTraits* kind = kind_of_mode(window->_state.mode.toStdString());
        if (kind && kind->id == KindId::audio) {
            // The mix on disk no longer verifies: silence it before showing why.
            if (AudioPlayback* playback = audio_playback_of(window)) playback->stop();
            // Keeps the last good page on screen but locks it, with the error as the reason.
            StateRecord copy = window->_state;
            copy.editable = false;
            copy.read_only_reason = error.message;
            window->set_state(copy);
        }
    }
}

// A negative number or the latest revision clears the selection, so the page follows new changes
// again. With the latest at 7, choosing 7 or -1 clears it, while choosing 5 pins revision 5. A
// pinned revision also turns off AI control, recording and the audio import and export.
void Controller::select_revision(int revision) {
    if (!session) return;
    const Json doc = session->data().value("doc", Json());
    const Json latest = doc.is_object() ? doc.value("rev", Json()) : Json();
    if (revision < 0 || (latest.is_number_integer() && latest.get<std::int64_t>() == revision))
        selected_revision.reset();
    else
        selected_revision = revision;
    refresh(true);
}

// Shuts the controller down, possibly from a thread other than its own. The language subscription
// goes first, so no refresh is triggered from there during the teardown.
void Controller::close() {
    if (unsubscribe_) {
        unsubscribe_();
        unsubscribe_ = {};
    }
    // The export stops first: closing the client below may take seconds, and
    // an export must not keep encoding (or publish) for a tab that is gone.
    if (recording_export_cancel_) recording_export_cancel_->store(true);
    std::shared_ptr<McpClient> taken;
    {
        std::lock_guard lock(client_lock_);
        // Set under the same lock that replace_client uses. A replacement under way either
        // published its client earlier, and it is taken here, or sees closing afterwards and
        // closes the client itself.
        closing = true;
        cancel_event->store(true);
        taken = std::move(client_);
        client_.reset();
        owned_root_.reset();
    }
    // A QTimer may be stopped only from the thread it lives in. On another thread it is left
    // running, and refresh() returns at once because closing is set.
    if (timer && QThread::currentThread() == thread()) timer->stop();
    if (taken) taken->close();
    edit_lane_->stop();
    _close_control();
    // Loads, encoder checks and the cancelled export end here, on whichever
    // thread closes the tab: their results are no longer delivered.
    if (recording_pool_) recording_pool_->waitForDone();
}

}  // namespace talvenor
