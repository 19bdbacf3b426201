// The controller of one document tab: owns the open session, at most one
// editing connection to a writer and the worker that talks to it, and the
// 500 ms refresh that keeps the page in step with the session file. The page
// only emits requests and shows what it is given; this class acts on them.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "controller/worker_lane.h"
#include "link/rpc.h"
#include "recording/recording.h"
#include "shell/i18n.h"
#include "ui/main_window.h"

class QThreadPool;
class QTimer;

namespace talvenor {

class NativeSession;
class RecordingPanel;
struct ExportFormat;
struct KindTraits;

// Starts (or attaches to) the writer of one project folder. Every writer the
// app starts goes through here, so how the app introduces itself to the
// writer is decided in one place.
std::shared_ptr<McpClient> start_writer(const QString& root, const std::optional<QString>& engine,
                                        const CancelEvent& cancel,
                                        const std::optional<QString>& attach_session);

// A failure carried from the worker to the user-interface thread.
struct OperationError {
    LocalizedText message;
    QString code;  // empty for errors without one
    Json details = Json::object();
};

// A member of an object, or null when the value is not an object or lacks it.
inline Json member_of(const Json& value, const char* key) {
    return value.is_object() && value.contains(key) ? value[key] : Json();
}
// A member of the session's `recordings` summary ("active" or "items"), or null.
inline Json recordings_member(const Json& session, const char* key) {
    return member_of(member_of(session, "recordings"), key);
}

// The failure being handled, as the page shows it (call inside a catch).
OperationError error_from_current();

// A write-gate request: the control identity it was made for (project
// folder, sid, document id) and the `doc` arguments sent.
struct ControlRequest {
    Json identity;
    Json arguments;
    bool operator==(const ControlRequest&) const = default;
};

struct ControlPacket {
    ControlRequest request;
    bool query = false;
    Json result;
    std::optional<OperationError> error;
};

struct RecordingPacket {
    QString kind;  // "load", "encoder" or "export"
    Json result;
    RecordingPtr recording;
    std::optional<OperationError> error;
    Json metadata;
    bool cancelled = false;
};

struct CompletionPacket {
    std::function<void(const Json&)> callback;
    Json result;
    std::optional<OperationError> error;
};

struct PendingMutation {
    std::shared_ptr<McpClient> client;
    QString tool;
    Json arguments;
    std::optional<DraftKey> draft_key;
    std::optional<DocumentSignature> signature;  // bundle save only
};

// Dialogs the controller opens; replaceable so a program can run unattended.
struct ControllerDialogs {
    std::function<std::optional<QString>(QWidget*, const QString& title)> choose_folder;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& name,
                                         const QString& filter)>
        choose_save;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& filter)>
        choose_file;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& label,
                                         const QString& initial)>
        ask_text;
    // A question with OK and Cancel (Cancel the default); true for OK. The
    // title is a catalogue source so the box can follow language changes.
    std::function<bool(QWidget*, const QString& title_source, const QString& text)> confirm;
    static ControllerDialogs standard();
};

class Controller : public QObject {
    Q_OBJECT
  public:
    using Router = std::function<void()>;
    using Operation = std::function<Json()>;
    using Callback = std::function<void(const Json&)>;

    Controller(MainWindow* window, const std::optional<QString>& session = std::nullopt,
               const std::optional<QString>& project = std::nullopt,
               const std::optional<QString>& engine = std::nullopt, Router open_router = {},
               Router new_router = {});
    ~Controller() override;

    // Core.
    void run(Operation operation, Callback callback);
    // A session file opened by itself is only shown (or attached to while its
    // writer lives); a project opened by its folder whose writer has ended
    // gets a writer of its own (`start_if_ended`).
    void open_session(const QString& manifest, bool start_if_ended = false);
    void open_path(const QString& path);
    void open_dialog();
    void open_bundle(const QString& bundle, bool isolated = false);
    void new_project();
    void create_project(const QString& root, const QString& title,
                        const QString& mode = QStringLiteral("vector"), int width = 1024,
                        int height = 768, const std::optional<QString>& source = std::nullopt);
    void refresh(bool force = false);
    void select_revision(int revision);
    // Blocking; safe to call from a background thread once closing is set.
    void close();

    // Edits.
    void edit(const Json& fields);
    void edit_kind(const QString& mode, const Json& fields);
    // The vector canvas draft: {ops, edit}.
    void edit_canvas(const Json& fields);
    void history(const QString& action);
    // Picks a WAV or MP3 file and imports it as a new clip of the open audio document.
    void import_audio();
    void retry_mutation();
    void reload_draft();

    // Exports and bundle save.
    void export_format(const QString& format);
    void export_pixel(const QString& format);
    // The writer exports, the receipt is verified, then the bytes are published.
    void export_music(const QString& format);
    // The shown revision's tune through the synthesizer playback uses.
    void export_music_wav();
    // The writer mixes, the receipt is verified, then the bytes are published.
    void export_audio(const QString& format);
    void save_bundle();
    // Where a save dialog starts: the project's out/ folder, the file named
    // after the document's title with the default name's suffix.
    QString _save_proposal(const QString& name) const;
    // The save dialog for an export, with the format's default name and filter.
    std::optional<QString> _choose_export(const ExportFormat& format);
    // The shown revision's verified artifact, written where the person chooses.
    void _export_artifact(const ExportFormat& format);
    // The writer makes the file inside the project; the file it names (and a
    // sidecar, when asked for) is verified against its receipt within the
    // kind's limit and handed to publish on the worker.
    using ExportPublisher =
        std::function<void(const QString& destination, const QByteArray& content,
                           const std::optional<QByteArray>& sidecar)>;
    void _export_by_writer(const KindTraits& kind, const ExportFormat& format,
                           const QString& destination, const Json& extra, bool sidecar,
                           ExportPublisher publish);

    // Engine.
    void install_engine();
    void choose_engine();

    // AI write gate, on a connection and worker of its own.
    void control_ai(const QString& action, const QString& text);
    void retry_ai_control();
    void query_ai_control();
    void resolve_ai_control();
    bool _control_available() const;
    std::optional<Json> _control_identity() const;

    // Recordings, on a pool of their own so an export never blocks edits.
    void start_recording();
    void stop_recording();
    void register_prompt(const QString& text);
    void load_recording(const QString& id, bool open_preview = false);
    void choose_encoder();
    void export_recording(const Json& fields);
    void cancel_recording_export();
    bool _recording_can_write() const;
    RecordingPanel* recording_panel = nullptr;
    QString linked_prompt_id;
    std::optional<QString> recording_selection;
    std::optional<Json> recording_stamp;

    // Image inputs, through the writer worker like every mutation.
    void import_image();
    void select_context(const Json& fields);
    void load_input_preview(const QString& asset_id);
    bool _input_editable() const;
    std::map<QString, QString> staged_imports;  // project-relative src -> staged file

    bool _matches() const;
    std::shared_ptr<McpClient> current_client() const;
    std::optional<Json> _current_edit() const;
    bool _valid_edit(const Json& edit) const;
    // Shows why and answers true while a pixel, music or audio editor holds an unapplied draft.
    bool _refuse_editor_drafts();

    MainWindow* window;
    std::optional<QString> engine;
    std::unique_ptr<NativeSession> session;
    std::optional<std::int64_t> selected_revision;
    std::atomic<bool> closing{false};
    CancelEvent cancel_event;
    bool working = false;
    bool control_working = false;
    std::optional<ControlRequest> pending_control;
    struct VerifiedControl {
        Json identity;
        Json control;
    };
    std::optional<VerifiedControl> control_verified_status;
    // Touched only on the control worker while a gate request runs.
    std::shared_ptr<McpClient> control_client;
    std::optional<std::pair<QString, QString>> control_client_identity;
    // Held weakly: a connection that has gone never compares equal to a new
    // one, even one that happens to reuse its address.
    std::optional<std::pair<std::string, std::weak_ptr<McpClient>>> control_receipt_identity;
    std::optional<PendingMutation> pending_mutation;
    QTimer* timer = nullptr;
    ControllerDialogs dialogs;

  Q_SIGNALS:
    void completed(std::shared_ptr<talvenor::CompletionPacket> packet);
    void ai_control_completed(std::shared_ptr<talvenor::ControlPacket> packet);
    void recording_completed(std::shared_ptr<talvenor::RecordingPacket> packet);
    void recording_progress(int percent);

  private:
    struct Stamp {
        std::int64_t mtime_ns = -1;
        std::int64_t size = -1;
        std::optional<std::int64_t> revision;
        bool has_client = false;
        bool running = false;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp();
    void on_completed(const std::shared_ptr<CompletionPacket>& packet);
    // The recording panel's commands follow the page: locked while an
    // operation runs or its outcome is in doubt.
    void _forward_busy();
    void classify_error(const OperationError& error);
    void replace_client(const QString& folder, const std::optional<QString>& attach_session);
    // Connects on the writer worker, then reads the session again.
    void _connect(std::function<void()> connect);
    void _start_owned_writer();
    void open_created(const Json& result, const QString& attachedStatus);
    void mutate(const QString& tool, const Json& arguments,
                std::optional<DraftKey> draft_key = std::nullopt);
    // Runs one mutation on the writer worker, exactly as recorded.
    void _send(const PendingMutation& mutation);
    void mutation_done(const Json& result);
    void connect_window(Router open_router, Router new_router);
    void _run_ai_control(const ControlRequest& request, bool query);
    Json _control_call(const Json& identity, const Json& arguments);
    void _ai_control_done(const std::shared_ptr<ControlPacket>& packet);
    void _close_control();
    // A pause or resume made for another document of this tab is never
    // resolved here: it is dropped when the tab shows something else.
    void _drop_stale_control();
    void _build_recording_panel();
    void _follow_recordings();
    void _recording_done(const Json& arguments, const Json& result);
    void _recording_loaded(const std::shared_ptr<RecordingPacket>& packet);
    Json _recording_summary(const QString& id) const;
    void _connect_inputs();
    void _input_done(const Json& arguments);
    void _fill_input_preview(StateRecord& record) const;

    mutable std::mutex client_lock_;
    std::shared_ptr<McpClient> client_;
    std::optional<QString> owned_root_;
    std::optional<Stamp> last_stamp_;
    // Writer calls of the tab, and gate requests, which must not wait behind them.
    std::unique_ptr<WorkerLane> edit_lane_;
    std::unique_ptr<WorkerLane> control_lane_;
    std::mutex control_client_lock_;  // close() may end the client from another thread
    QThreadPool* recording_pool_ = nullptr;
    bool recording_loading_ = false;
    std::optional<std::pair<QString, bool>> queued_load_;
    std::shared_ptr<std::atomic_bool> recording_export_cancel_;
    Unsubscribe unsubscribe_;
};

}  // namespace talvenor
