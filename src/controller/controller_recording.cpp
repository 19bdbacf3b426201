// Recordings of the document's changes: start, stop and prompts go to the
// writer as mutations; loading a recording, checking an encoder and exporting
// a video run on the recording pool, beside the writer worker.
#include <QDir>
#include <QThreadPool>
#include <atomic>
#include <cmath>

#include "base/uuid.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "recording/files/encoder_config.h"
#include "recording/files/recording_export.h"
#include "recording/files/recording_files.h"
#include "recording/panel/recording_panel.h"
#include "shell/i18n.h"
#include "store/native_session.h"

namespace talvenor {

namespace {

std::atomic<int> encoder_serial{0};  // shared by every tab: the latest choice wins

// Gives a null string for anything but a JSON string; the checks below treat that as "no id".
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Condenses a summary into [id, sha256, event_count, status]. Two equal stamps mean the recording
// need not be loaded again; load_as_recorded reads the digest at index 1 and the status at index
// 3, so the order must stay.
Json stamp_of(const QString& id, const Json& summary) {
    return Json::array({id.toStdString(), summary.value("sha256", Json()),
                        summary.value("event_count", Json()), summary.value("status", Json())});
}

// Loads the recording a summary stamp names. Only an active recording's
// manifest legitimately moves on after the session recorded its digest; a
// finished one that no longer has that digest was changed on disk, even when
// it is still well-formed (a rewritten prompt, a frame pointing elsewhere).
RecordingPtr load_as_recorded(const QString& root, const QString& path, const Json& stamp) {
    RecordingPtr recording = ::talvenor::load_recording(root, path);
    // With status "stopped" the digest just read must equal the one in the stamp. With status
    // "recording" a difference is accepted, as events may have been added since the summary was
    // taken.
    if (stamp.at(3) != Json("recording") &&
        stamp.at(1) != Json(recording->manifest_sha256.toStdString()))
        throw RecordingError("Recording manifest changed after it was loaded");
    return recording;
}

}  // namespace

// Creates the pool and the panel, connects both to the controller and starts the search for an
// encoder in the background.
void Controller::_build_recording_panel() {
    recording_pool_ = new QThreadPool(this);
    // Its threads take this name, which shows in debuggers and process lists.
    recording_pool_->setObjectName(QStringLiteral("talvenor-recording"));
    // Two threads let a load or an encoder check proceed while a long export occupies the other.
    recording_pool_->setMaxThreadCount(2);
    // A queued signal copies its arguments into an event, which needs the packet type registered
    // with Qt.
    qRegisterMetaType<std::shared_ptr<talvenor::RecordingPacket>>();
    // The signal is emitted on pool threads. The queued connection runs the handler on the
    // controller's own thread, where it may touch the panel and the window.
    connect(this, &Controller::recording_completed, this, &Controller::_recording_loaded,
            Qt::QueuedConnection);
    recording_panel = new RecordingPanel;
    window->set_recording_panel(recording_panel,
                                [p = recording_panel] { return p->has_unsubmitted_prompt(); });
    // Progress is reported from a pool thread too, so it is queued to the panel's thread.
    connect(
        this, &Controller::recording_progress, recording_panel,
        [p = recording_panel](int percent) { p->set_export_progress(percent); },
        Qt::QueuedConnection);
    connect(recording_panel, &RecordingPanel::start_requested, this, &Controller::start_recording);
    connect(recording_panel, &RecordingPanel::stop_requested, this, &Controller::stop_recording);
    connect(recording_panel, &RecordingPanel::prompt_requested, this, &Controller::register_prompt);
    connect(recording_panel, &RecordingPanel::open_requested, this,
            [this](const QString& id) { load_recording(id, true); });
    connect(recording_panel, &RecordingPanel::recording_selected, this,
            [this](const QString& id) { load_recording(id); });
    connect(recording_panel, &RecordingPanel::linked_prompt_changed, this,
            [this](const QString& id) { linked_prompt_id = id; });
    connect(recording_panel, &RecordingPanel::export_requested, this,
            &Controller::export_recording);
    connect(recording_panel, &RecordingPanel::cancel_export_requested, this,
            &Controller::cancel_recording_export);
    connect(recording_panel, &RecordingPanel::select_encoder_requested, this,
            &Controller::choose_encoder);
    // Probing runs the encoder three times and hashes it, which would hold up
    // every new tab. A choice made meanwhile, in any tab, moves the serial on
    // and wins over the probe; a probe never moves it, so opening a tab does
    // not drop a choice another tab is still checking.
    const int serial = encoder_serial.load();
    recording_pool_->start([this, serial] {
        auto packet = std::make_shared<RecordingPacket>();
        packet->kind = QStringLiteral("encoder-probe");
        packet->metadata = Json{{"serial", serial}};
        try {
            const EncoderInfo info = encoder_info();
            // With no encoder found no packet is sent, and the panel keeps its initial state.
            if (info.path.isEmpty()) return;
            packet->result =
                Json{{"path", info.path.toStdString()}, {"version", info.version.toStdString()}};
        } catch (const std::exception&) {
            return;  // no encoder yet: the panel asks the user to choose one
        }
        if (!closing) Q_EMIT recording_completed(packet);
    });
}

// Start, stop and prompts need a matching session on its latest revision with no mutation running
// or pending. A mode without known traits counts as recordable; only a kind that says otherwise is
// refused.
bool Controller::_recording_can_write() const {
    const KindTraits* kind = kind_of_mode(window->_state.mode.toStdString());
    return !working && !pending_mutation && session && _matches() && !selected_revision &&
           (!kind || kind->recordable);
}

// Looks through the listed items first and then at the active recording, which may not be among
// them. Null means the session knows no such id.
Json Controller::_recording_summary(const QString& id) const {
    if (!session) return Json();
    const Json recordings = session->data().value("recordings", Json());
    if (!recordings.is_object()) return Json();
    const Json items = recordings.value("items", Json());
    if (items.is_array())
        for (const Json& item : items)
            if (item.is_object() && text_of(item.value("recording_id", Json())) == id) return item;
    const Json active = recordings.value("active", Json());
    if (active.is_object() && text_of(active.value("recording_id", Json())) == id) return active;
    return Json();
}

void Controller::start_recording() {
    if (!_recording_can_write()) return;
    mutate(QStringLiteral("doc"), Json{{"action", "recording_start"}});
}

// The id comes from the session's active recording and not from the panel's selection, since the
// user may be viewing an older recording while another one runs.
void Controller::stop_recording() {
    if (!_recording_can_write()) return;
    const Json active = recordings_member(session->data(), "active");
    if (!active.is_object() || !active.value("recording_id", Json()).is_string()) return;
    mutate(QStringLiteral("doc"),
           Json{{"action", "recording_stop"}, {"recording_id", active["recording_id"]}});
}

// Blank text is refused, but what is sent keeps its surrounding spaces. Each call makes a new
// request id, so registering the same text twice gives two distinct requests.
void Controller::register_prompt(const QString& text) {
    if (!_recording_can_write() || text.trimmed().isEmpty()) return;
    const Json active = recordings_member(session->data(), "active");
    if (!active.is_object() || !active.value("recording_id", Json()).is_string()) return;
    mutate(QStringLiteral("doc"), Json{{"action", "prompt_register"},
                                       {"recording_id", active["recording_id"]},
                                       {"text", text.toStdString()},
                                       {"request_id", new_uuid4().toStdString()}});
}

// Follows up a finished recording mutation: selects the recording concerned, refreshes the session
// and loads it anew.
void Controller::_recording_done(const Json& arguments, const Json& result) {
    const QString action = text_of(arguments.value("action", Json()));
    // A start has no recording id in its arguments, so the result is asked first. The arguments
    // serve as fallback for stop and prompt requests, which name their recording.
    QString id = text_of(member_of(member_of(result, "recording"), "recording_id"));
    if (id.isEmpty()) id = text_of(arguments.value("recording_id", Json()));
    if (action == QLatin1String("prompt_register") && recording_panel) {
        // The panel gets the text that was sent, placed into whatever the result says about the
        // prompt, even if that is missing or no object.
        Json prompt = member_of(result, "prompt");
        if (!prompt.is_object()) prompt = Json::object();
        prompt["text"] = arguments.value("text", Json(""));
        recording_panel->prompt_registered(prompt);
    }
    // Forgetting the stamp makes the recording count as not loaded, so it is read again even if
    // its summary looks the same.
    if (!id.isEmpty()) {
        recording_selection = id;
        recording_stamp.reset();
    }
    // The refresh must come before the load: load_recording takes path and stamp from the
    // session's summary, and a recording just started would not be found in the old one.
    refresh(true);
    // The linked prompt belonged to the recording that has now ended, so later work must not refer
    // to it.
    if (action == QLatin1String("recording_stop")) {
        linked_prompt_id.clear();
    }
    if (!id.isEmpty()) load_recording(id);
}

// Keeps the shown recording up to date: the selected one, or the active one when nothing is
// selected. It does nothing while the summary's stamp equals the one last loaded.
void Controller::_follow_recordings() {
    if (!recording_panel || !session) return;
    QString id = recording_selection.value_or(QString());
    if (id.isEmpty())
        id = text_of(member_of(recordings_member(session->data(), "active"), "recording_id"));
    if (id.isEmpty()) return;
    const Json summary = _recording_summary(id);
    if (!summary.is_object()) return;
    // If the loaded stamp counts 12 events and the summary now says 13, the stamps differ and the
    // recording is loaded again.
    if (recording_stamp && *recording_stamp == stamp_of(id, summary)) return;
    // A follow-up must not cancel a wish to open the preview, so that flag is carried over when
    // the same recording is already waiting.
    if (recording_loading_) {
        const bool keep = queued_load_ && queued_load_->first == id && queued_load_->second;
        queued_load_ = std::make_pair(id, keep);
        return;
    }
    load_recording(id);
}

// Runs one load at a time. The selection changes at once, while the file is read on the pool and
// _recording_loaded later decides whether the outcome still fits.
void Controller::load_recording(const QString& id, bool open_preview) {
    if (!session || closing) return;
    const Json summary = _recording_summary(id);
    if (!summary.is_object() || !summary.value("path", Json()).is_string()) return;
    recording_selection = id;
    if (recording_panel) recording_panel->select_recording(id);
    if (recording_loading_) {
        // The preview flag sticks to its id. If A waits with the flag and A is requested without
        // it, the flag stays; a request for B without it replaces the entry and the flag is gone.
        const bool flag =
            open_preview || (queued_load_ && queued_load_->first == id && queued_load_->second);
        queued_load_ = std::make_pair(id, flag);  // only the latest request waits
        return;
    }
    recording_loading_ = true;
    const QString root = session->root();
    const QString path = text_of(summary["path"]);
    // Records what was asked for, so the completion can detect a changed session, selection or
    // summary.
    const Json metadata{{"id", id.toStdString()},
                        {"sid", session->data().value("sid", Json())},
                        {"stamp", stamp_of(id, summary)},
                        {"open_preview", open_preview}};
    // Root, path and metadata are copied beforehand; the pool thread never reads the session.
    recording_pool_->start([this, root, path, metadata] {
        auto packet = std::make_shared<RecordingPacket>();
        packet->kind = QStringLiteral("load");
        packet->metadata = metadata;
        try {
            packet->recording = load_as_recorded(root, path, metadata.at("stamp"));
        } catch (...) {
            packet->error = error_from_current();
        }
        if (!closing) Q_EMIT recording_completed(packet);
    });
}

// Handles the results of all pool work, told apart by kind. Whatever is no probe, encoder choice
// or export is treated as a load.
void Controller::_recording_loaded(const std::shared_ptr<RecordingPacket>& packet) {
    if (closing) return;
    if (packet->kind == QLatin1String("encoder-probe")) {
        // A probe started at serial 0 is dropped once a choice has raised the serial to 1, so it
        // cannot replace what the user picked. The default of -1 never matches, as the serial
        // starts at 0 and only grows.
        if (packet->metadata.value("serial", Json(-1)) == Json(encoder_serial.load()) &&
            recording_panel)
            recording_panel->set_encoder(packet->result);
        return;
    }
    if (packet->kind == QLatin1String("encoder")) {
        // With choices 1 and 2 made in quick succession, the outcome of 1 is dropped even when it
        // is an error, whichever check ends first.
        if (packet->metadata.value("serial", Json(-1)) != Json(encoder_serial.load())) return;
        if (packet->error) return window->show_error(packet->error->message);
        try {
            // The encoder is remembered before the panel shows it, so a failure to store it leaves
            // the panel as it was.
            remember_encoder(text_of(packet->result.value("path", Json())));
        } catch (const std::exception& e) {
            return window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        }
        if (recording_panel) recording_panel->set_encoder(packet->result);
        window->set_status(talvenor::tr(QStringLiteral("MP4 인코더를 선택했습니다.")));
        return;
    }
    if (packet->kind == QLatin1String("export")) {
        // Cleared for success, failure and cancellation alike; while it is set, neither an export
        // nor a choice of encoder can start.
        window->_recording_export_busy = false;
        if (recording_panel) recording_panel->set_export_busy(false);
        if (packet->error) {
            if (packet->cancelled)
                window->set_status(talvenor::tr(QStringLiteral("동영상 내보내기를 취소했습니다.")));
            else
                window->show_error(packet->error->message);
            return;
        }
        if (recording_panel) recording_panel->set_export_progress(100);
        window->set_status(talvenor::tr(QStringLiteral("동영상 저장 완료: ")) +
                           text_of(packet->metadata.value("destination", Json())));
        return;
    }

    // Must be cleared before the queued load starts, or load_recording would only put the request
    // back into the queue.
    recording_loading_ = false;
    // A waiting request replaces the result just delivered, which is discarded even if it is for
    // the same id, because a newer state was asked for. The exchange empties the queue first, so
    // the entry runs once.
    if (const auto next = std::exchange(queued_load_, std::nullopt)) {
        load_recording(next->first, next->second);
        return;
    }
    const QString id = text_of(packet->metadata.value("id", Json()));
    // The user may have opened another session or picked another recording during the load. Such a
    // result is dropped without a message, its error included.
    if (!session || session->data().value("sid", Json()) != packet->metadata.value("sid", Json()) ||
        recording_selection != std::optional<QString>(id))
        return;
    const Json summary = _recording_summary(id);
    if (!summary.is_object()) return;
    if (stamp_of(id, summary) != packet->metadata.value("stamp", Json())) {
        // It changed while it loaded: load the new state instead.
        load_recording(id, packet->metadata.value("open_preview", false));
        return;
    }
    // A failed load does not record its stamp, so _follow_recordings does not take this state as
    // loaded.
    if (packet->error) return window->show_error(packet->error->message);
    recording_stamp = packet->metadata["stamp"];
    if (!recording_panel) return;
    const Json active = recordings_member(session->data(), "active");
    Json prompts = Json::array();
    // Only the active recording offers prompts to link to. For a finished one the list stays
    // empty, which also removes the options of the recording shown before.
    if (active.is_object() && text_of(active.value("recording_id", Json())) == id &&
        packet->recording)
        for (const Prompt& p : packet->recording->prompts)
            prompts.push_back(Json{{"prompt_id", p.prompt_id.toStdString()},
                                   {"text", p.text.toStdString()},
                                   {"elapsed_ms", p.elapsed_ms}});
    recording_panel->set_prompt_options(prompts);
    recording_panel->set_recording(packet->recording);
    // The preview opens last, once the panel holds the recording it is to show.
    if (packet->metadata.value("open_preview", false)) recording_panel->open_preview();
}

// Lets the user pick an encoder and checks it on the pool. It is refused during an export.
void Controller::choose_encoder() {
    if (window->_recording_export_busy) return;
    const auto chosen = dialogs.choose_file(
        window, talvenor::tr(QStringLiteral("FFmpeg 인코더 선택")).text(), QString());
    if (!chosen) return;
    // Raised before the check starts, which at once outdates every probe and check still running
    // in any tab.
    const int serial = ++encoder_serial;
    const QString path = *chosen;
    recording_pool_->start([this, path, serial] {
        auto packet = std::make_shared<RecordingPacket>();
        packet->kind = QStringLiteral("encoder");
        packet->metadata = Json{{"serial", serial}};
        try {
            const EncoderInfo info = validate_encoder(path);
            packet->result = Json{{"path", info.path.toStdString()},
                                  {"version", info.version.toStdString()},
                                  {"codec", info.codec.toStdString()}};
        } catch (...) {
            packet->error = error_from_current();
        }
        if (!closing) Q_EMIT recording_completed(packet);
    });
}

// Exports a stopped recording as a video: options and target are settled here, while reading and
// encoding run on the pool.
void Controller::export_recording(const Json& fields) {
    if (closing || window->_recording_export_busy || !session || !fields.is_object()) return;
    const QString id = text_of(fields.value("recording_id", Json()));
    // Only the listed items are searched, as an active recording may not be exported. An unknown
    // id leaves this null and gives the same message as one still running.
    Json summary;
    const Json items = recordings_member(session->data(), "items");
    if (items.is_array())
        for (const Json& item : items)
            if (item.is_object() && text_of(item.value("recording_id", Json())) == id)
                summary = item;
    if (!summary.is_object() || summary.value("status", Json()) != Json("stopped")) {
        window->show_error(talvenor::tr(QStringLiteral("기록을 종료한 뒤 동영상으로 내보내세요.")));
        return;
    }
    const auto destination =
        dialogs.choose_save(window, talvenor::tr(QStringLiteral("MP4 동영상 저장")).text(),
                            session->root() + QStringLiteral("/out/") + id + QStringLiteral(".mp4"),
                            QStringLiteral("MP4 (*.mp4)"));
    if (!destination) return;
    ExportOptions options;
    try {
        // Absent options fall back to speed 1.0 and a hold of 0. The types are tested because
        // get<>() would silently convert some others: a hold of 1.5 is refused, not cut to 1.
        const Json speed = fields.value("speed", Json(1.0));
        const Json hold = fields.value("minimum_prompt_hold_ms", Json(0));
        if (!speed.is_number() || !hold.is_number_integer())
            throw std::invalid_argument("Export options must be numbers");
        options.speed = speed.get<double>();
        // Anything but an explicit false includes the prompts.
        options.include_prompts = fields.value("include_prompts", Json(true)) != Json(false);
        options.minimum_prompt_hold_ms = hold.get<std::int64_t>();
        options.locale = get_language();
    } catch (const std::exception& e) {
        window->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
        return;
    }
    // Each export gets its own flag, so an earlier cancellation cannot stop this one. It is shared
    // because the worker still reads it after the member has moved on to another export.
    recording_export_cancel_ = std::make_shared<std::atomic_bool>(false);
    window->_recording_export_busy = true;
    if (recording_panel) recording_panel->set_export_busy(true);
    const QString root = session->root();
    const QString path = text_of(summary.value("path", Json()));
    const QString out = *destination;
    const auto cancel = recording_export_cancel_;
    // Taken while the status is "stopped", so load_as_recorded insists on the digest the session
    // recorded and the export fails if the manifest has changed since.
    const Json stamp = stamp_of(id, summary);
    recording_pool_->start([this, root, path, stamp, out, options, cancel] {
        auto packet = std::make_shared<RecordingPacket>();
        packet->kind = QStringLiteral("export");
        packet->metadata = Json{{"destination", out.toStdString()}};
        try {
            const RecordingPtr recording = load_as_recorded(root, path, stamp);
            packet->result = export_video(
                *recording, out, options,
                [this](double fraction) {
                    // A fraction of 0.426 is reported as 43. The signal is emitted on the pool
                    // thread and reaches the panel through the queued connection.
                    Q_EMIT recording_progress(int(std::nearbyint(fraction * 100)));
                },
                cancel.get());
        } catch (...) {
            packet->error = error_from_current();
            // Any error that arrives after the flag was set is reported as a cancellation,
            // whatever its text. An export that finishes despite the flag still counts as saved.
            packet->cancelled = cancel->load();
        }
        if (!closing) Q_EMIT recording_completed(packet);
    });
}

// Only raises the flag. The busy state lasts until the export's packet arrives, so no new export
// can start while the old one winds down.
void Controller::cancel_recording_export() {
    if (recording_export_cancel_) recording_export_cancel_->store(true);
}

}  // namespace talvenor
