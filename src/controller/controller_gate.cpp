// The AI write gate: pause and resume requests travel on an attached
// connection and a worker of their own, so a pause never waits behind a slow
// edit. A request whose answer was lost stays pending until the same request
// is checked again or the user ends the wait after an explicit status read.
#include <QLineEdit>
#include <QThread>

#include "controller/controller.h"
#include "shell/i18n.h"
#include "store/native_session.h"
#include "store/state_record.h"
#include "ui/ai_control_panel.h"

namespace talvenor {

namespace {

// This is 2^53 - 1: up to here a double holds every integer exactly. valid_gate refuses a larger
// epoch.
constexpr std::int64_t kMaxEpoch = 9007199254740991;

const char kDraftsMessage[] = "AI를 재개하기 전에 미적용 초안을 적용하거나 직접 버리세요.";

// A missing or non-string value becomes a null string, because get<std::string>() throws on any
// other JSON type.
QString string_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Decides whether an answer may replace the shown gate. Absent keys read as null and so fail the
// comparisons below; the object test comes first because value() throws on anything else.
bool valid_gate(const Json& control) {
    if (!control.is_object()) return false;
    const Json state = control.value("state", Json());
    if (state != Json("paused") && state != Json("pausing") && state != Json("running"))
        return false;
    const Json epoch = control.value("epoch", Json());
    // A float such as 3.0 is refused here, so the range test works on a true integer.
    if (!epoch.is_number_integer()) return false;
    const std::int64_t e = epoch.get<std::int64_t>();
    return e >= 0 && e <= kMaxEpoch &&
           control.value("inference_control", Json()) == Json("unavailable");
}

// Returns -1 when there is no usable epoch. That lies below every epoch valid_gate accepts, so
// with nothing shown yet even an answer of epoch 0 counts as newer.
std::int64_t epoch_of(const Json& control) {
    if (!control.is_object()) return -1;
    const Json epoch = control.value("epoch", Json());
    return epoch.is_number_integer() ? epoch.get<std::int64_t>() : -1;
}

// An empty result marks a read: status queries carry no edit and hence no request id.
// _control_call uses this to choose between plain calls and the tracking of writes whose answer
// may get lost.
std::optional<std::string> request_id_of(const Json& arguments) {
    const Json edit = arguments.value("edit", Json());
    if (!edit.is_object()) return std::nullopt;
    const Json id = edit.value("request_id", Json());
    if (!id.is_string()) return std::nullopt;
    return id.get<std::string>();
}

}  // namespace

// Builds [root, sid, document id], which is compared as a whole to tell whether a request still
// belongs to what is open. Missing ids become null; only a missing session gives no identity.
std::optional<Json> Controller::_control_identity() const {
    if (!session) return std::nullopt;
    const Json& data = session->data();
    const Json doc = data.value("doc", Json());
    return Json::array({session->root().toStdString(), data.value("sid", Json()),
                        doc.is_object() ? doc.value("id", Json()) : Json()});
}

// True implies that a session exists, so callers that test this first may dereference
// _control_identity().
bool Controller::_control_available() const {
    if (closing || !session || !_matches() || selected_revision) return false;
    const Json& data = session->data();
    if (data.value("status", Json()) != Json("active")) return false;
    const Json doc = data.value("doc", Json());
    return doc.is_object() && doc.value("id", Json()).is_string();
}

// Starts a new pause or resume. One request at a time may be running or pending, since
// retry_ai_control and the completion handler both work on the single pending_control.
void Controller::control_ai(const QString& action, const QString& text) {
    if (action != QLatin1String("ai_pause") && action != QLatin1String("ai_resume")) return;
    if (!_control_available() || control_working || pending_control) return;
    // These conditions hold back a resume only. A pause goes ahead despite unapplied drafts, a
    // running edit or a pending mutation.
    if (action == QLatin1String("ai_resume") &&
        (window->has_unapplied_drafts() || working || pending_mutation)) {
        window->_ai_control->set_pending(std::nullopt, false,
                                         talvenor::tr(QString::fromUtf8(kDraftsMessage)));
        return;
    }
    // A gate that is absent or has no state counts as running, so a pause is possible and a resume
    // is not.
    const Json gate = session->data().value("ai_control", Json());
    const Json state = gate.is_object() ? gate.value("state", Json("running")) : Json("running");
    if (action == QLatin1String("ai_pause") && state != Json("pausing") && state != Json("running"))
        return;
    if (action == QLatin1String("ai_resume") && state != Json("paused")) return;
    if (text.size() > 2000) return;  // UTF-16 code units, as the writer counts them
    // The edit basis also carries the epoch of the gate this request is based on. A gate without
    // one yields -1, which is sent as 0.
    std::optional<Json> edit = _current_edit();
    if (!edit || !_valid_edit(*edit)) return;
    (*edit)["control_epoch"] = std::max<std::int64_t>(0, epoch_of(gate));
    Json arguments{{"action", action.toStdString()}, {"edit", *edit}};
    // Text goes along with a resume only; the key is left out when there is none.
    if (action == QLatin1String("ai_resume") && !text.isEmpty())
        arguments["text"] = text.toStdString();
    // Stored before sending, so the request with its id is already there to repeat if the answer
    // gets lost.
    pending_control = ControlRequest{*_control_identity(), arguments};
    _run_ai_control(*pending_control, false);
}

// Repeats the pending request on the same project, session and document it was made for. After a
// switch the identities differ and nothing is sent.
void Controller::retry_ai_control() {
    if (!pending_control || control_working || !_control_available()) return;
    if (pending_control->identity != *_control_identity()) return;
    // Drafts may have been started since the first attempt, so a resume is tested again. The
    // request stays pending and can be retried once they are gone.
    if (pending_control->arguments.value("action", Json()) == Json("ai_resume") &&
        window->has_unapplied_drafts()) {
        window->_ai_control->set_pending(pending_control->arguments, false,
                                         talvenor::tr(QString::fromUtf8(kDraftsMessage)));
        return;
    }
    _run_ai_control(*pending_control, false);  // the same arguments, the same request id
}

// Reads the gate without touching pending_control, so it also works while a write waits for its
// outcome. A valid answer is what later lets resolve_ai_control end that wait.
void Controller::query_ai_control() {
    if (control_working || !_control_available()) return;
    _run_ai_control(ControlRequest{*_control_identity(), Json{{"action", "status"}}}, true);
}

// Needs a status read for the same identity as the pending request. Since _run_ai_control clears
// the status at every start, that read must be the latest thing that ran.
void Controller::resolve_ai_control() {
    if (control_working || !pending_control || !control_verified_status) return;
    const Json identity = *_control_identity();
    if (pending_control->identity != identity || control_verified_status->identity != identity)
        return;
    // Nothing is sent: ending the wait never repeats or inverts a write.
    pending_control.reset();
    control_verified_status.reset();
    window->_ai_control->set_pending(std::nullopt);
    window->_update_actions();
}

// Marks the lane busy, shows that in the panel and hands the call to the control worker. The flag
// stays set until _ai_control_done clears it, which keeps other gate requests out meanwhile.
void Controller::_run_ai_control(const ControlRequest& request, bool query) {
    control_working = true;
    // An earlier status says nothing about the gate after this request, so it must be read anew
    // before the wait can be ended.
    control_verified_status.reset();
    window->_ai_control->set_pending(
        pending_control ? std::optional<Json>(pending_control->arguments) : std::nullopt, true);
    // The worker is the context object, so the lambda runs in its thread. The request is captured
    // by value because pending_control, which it may refer to, can be reset in the meantime.
    QMetaObject::invokeMethod(
        control_lane_->worker(),
        [this, request, query] {
            auto packet = std::make_shared<ControlPacket>();
            packet->request = request;
            packet->query = query;
            // Errors travel in the packet, since an exception must not leave a function run by the
            // Qt event loop.
            try {
                packet->result = _control_call(request.identity, request.arguments);
            } catch (...) {
                packet->error = error_from_current();
            }
            if (!closing) Q_EMIT ai_control_completed(packet);
        },
        Qt::QueuedConnection);
}

// Runs on the control worker: it reuses or attaches a connection, sends the arguments and turns
// every failure that leaves a write's outcome open into "outcome_unknown", the code that keeps a
// request pending.
Json Controller::_control_call(const Json& identity, const Json& arguments) {
    const std::optional<std::string> requestId = request_id_of(arguments);
    std::shared_ptr<McpClient> client;
    {
        // The lock covers just the pointer, which _close_control reads too. The call itself runs
        // on a copy without the lock, so closing need not wait for an answer.
        std::lock_guard lock(control_client_lock_);
        client = control_client;
    }
    // Example: request A goes out on connection 1, which then ends, and a status query attaches
    // connection 2. Retrying A finds that its receipt does not lead to connection 2, so A is not
    // sent again and stays pending. The weak pointer keeps no old connection alive.
    if (requestId && control_receipt_identity && control_receipt_identity->first == *requestId) {
        // A gate request is only ever repeated on the connection that carried it.
        if (!client || control_receipt_identity->second.lock() != client || !client->running())
            throw McpError(talvenor::tr(QStringLiteral(
                               "이전 제어 연결이 종료됐습니다. 상태를 확인한 뒤 요청 대기를 "
                               "명시적으로 끝내세요.")),
                           QStringLiteral("outcome_unknown"));
    }
    const QString root = string_of(identity.at(0));
    const QString sid = string_of(identity.at(1));
    // A connection serves one root and sid. A change of either, or an ended child, closes the old
    // one before another is started.
    if (!client || control_client_identity != std::make_pair(root, sid) || !client->running()) {
        if (client) client->close();
        {
            std::lock_guard lock(control_client_lock_);
            control_client.reset();
        }
        control_client_identity.reset();
        // Failing to attach propagates as it is: nothing was sent.
        client = start_writer(root, std::nullopt, cancel_event, sid);
        {
            // Stored before the call below, so _close_control can find this connection and end it
            // while the call waits.
            std::lock_guard lock(control_client_lock_);
            control_client = client;
        }
        control_client_identity = std::make_pair(root, sid);
    }
    // Recorded before sending, so an attempt that fails midway is remembered as well. Status reads
    // leave the receipt of the last write in place.
    if (requestId)
        control_receipt_identity = std::make_pair(*requestId, std::weak_ptr<McpClient>(client));
    // A read has no write outcome to lose, so its errors pass unchanged.
    if (!requestId) return client->call(QStringLiteral("doc"), arguments);
    try {
        return client->call(QStringLiteral("doc"), arguments);
    } catch (const McpError& e) {
        // After these codes the write may or may not have been applied. The mapping matters most
        // for "mcp_error", which _ai_control_done would otherwise take as a definite refusal and
        // drop the request.
        if (e.code() == QLatin1String("timeout") || e.code() == QLatin1String("mcp_error") ||
            e.code() == QLatin1String("writer_closed"))
            throw McpError(e.message(), QStringLiteral("outcome_unknown"));
        throw;
    } catch (const std::exception& e) {
        throw McpError(LocalizedText::plain(QString::fromUtf8(e.what())),
                       QStringLiteral("outcome_unknown"));
    }
}

// Settles one request. The busy flag is cleared before any return; otherwise a switched document
// would leave the gate blocked for good.
void Controller::_ai_control_done(const std::shared_ptr<ControlPacket>& packet) {
    control_working = false;
    if (closing) return;
    const ControlRequest& request = packet->request;
    // Returns true when the answer belongs to another project, session or document than the open
    // one. It then discards the verified status, and the pending request too if that is foreign,
    // and redraws the panel.
    const auto identityChanged = [&] {
        const std::optional<Json> current = _control_identity();
        if (current && request.identity == *current) return false;
        if (pending_control && (!current || pending_control->identity != *current))
            pending_control.reset();
        control_verified_status.reset();
        window->_ai_control->set_pending(
            pending_control ? std::optional<Json>(pending_control->arguments) : std::nullopt);
        return true;
    };
    if (identityChanged()) return;

    if (packet->error) {
        const QString& code = packet->error->code;
        const bool unknown = code == QLatin1String("timeout") ||
                             code == QLatin1String("writer_closed") ||
                             code == QLatin1String("outcome_unknown");
        // A definite refusal: the writer did not apply it, so nothing is pending.
        if (!packet->query && !unknown && pending_control == request) pending_control.reset();
        window->_ai_control->set_pending(
            pending_control ? std::optional<Json>(pending_control->arguments) : std::nullopt, false,
            packet->error->message);
        refresh(true);
        return;
    }
    // Any answer without an error settles the write, even one whose gate turns out invalid below.
    // A query leaves the pending request alone.
    if (!packet->query && pending_control == request) pending_control.reset();
    refresh(true);
    // Tested again because the identity is read from the session, which the refresh may have moved
    // on.
    if (identityChanged()) return;

    const Json control = packet->result.value("ai_control", Json());
    if (valid_gate(control)) {
        const Json shown = window->_state.ai_control;
        const std::int64_t shownEpoch = epoch_of(shown);
        const bool newer = epoch_of(control) > shownEpoch;
        // With "pausing" at epoch 4 shown, "paused" at epoch 4 settles it and any state at epoch 5
        // is newer. "running" at epoch 4 or anything at epoch 3 is ignored.
        const bool settles = epoch_of(control) == shownEpoch && shown.is_object() &&
                             shown.value("state", Json()) == Json("pausing") &&
                             control.value("state", Json()) == Json("paused");
        // An older or equal answer never moves the gate backwards.
        if (newer || settles) {
            StateRecord copy = window->_state;
            copy.ai_control = control;
            window->_state = copy;
            if (session) session->set_ai_control(control);
            window->_update_ai_control();
        }
        // An older gate also counts as a status read, even if it did not change what is shown.
        if (packet->query) control_verified_status = VerifiedControl{request.identity, control};
    }
    window->_ai_control->set_pending(
        pending_control ? std::optional<Json>(pending_control->arguments) : std::nullopt, false,
        pending_control ? talvenor::tr(QStringLiteral("제어 요청의 결과가 불명확합니다. 같은 요청 "
                                                      "확인으로 결과를 확인하세요."))
                        : LocalizedText(),
        control_verified_status.has_value());
    window->_update_actions();

    if (!packet->query && request.arguments.value("action", Json()) == Json("ai_resume")) {
        const QString sent = string_of(request.arguments.value("text", Json()));
        // The field is emptied only if it still holds what was sent, so text typed while waiting
        // is kept.
        if (window->_ai_control->instruction()->text() == sent)
            window->_ai_control->instruction()->clear();
    }
}

// Clears gate requests and status reads left over from another identity. If either is stale the
// status goes, because resolve_ai_control needs both to match.
void Controller::_drop_stale_control() {
    // A request still running is settled by its own completion.
    if (control_working || (!pending_control && !control_verified_status)) return;
    const std::optional<Json> current = _control_identity();
    const bool stalePending =
        pending_control && (!current || pending_control->identity != *current);
    const bool staleStatus =
        control_verified_status && (!current || control_verified_status->identity != *current);
    if (!stalePending && !staleStatus) return;
    if (stalePending) pending_control.reset();
    control_verified_status.reset();
    window->_ai_control->set_pending(
        pending_control ? std::optional<Json>(pending_control->arguments) : std::nullopt);
    window->_update_actions();
}

// The order matters: close the connection, stop the lane, then release the pointer. Stopping first
// could wait on a call that is itself waiting for the child.
void Controller::_close_control() {
    std::shared_ptr<McpClient> client;
    {
        std::lock_guard lock(control_client_lock_);
        client = control_client;
    }
    // Ending the child first unblocks a gate request waiting for its answer.
    if (client) client->close();
    control_lane_->stop();
    std::lock_guard lock(control_client_lock_);
    control_client.reset();
}

}  // namespace talvenor
