// Write-gate markers: payload validation, export records and labels.
#include <set>
#include <string>

#include "recording/recording.h"
#include "recording/recording_rules.h"

namespace talvenor {

namespace recording_rules {

// A null pointer, which stands for a missing member, gives nullopt just like a wrong type or an
// out-of-range value, so callers need one check for all three. Both bounds are inclusive.
std::optional<std::int64_t> int_in(const Json* v, std::int64_t lo, std::int64_t hi) {
    if (!v) return std::nullopt;
    const auto value = strict_int64(*v);
    if (!value || *value < lo || *value > hi) return std::nullopt;
    return value;
}

// Length is counted in code points, not bytes: one Hangul syllable takes three UTF-8 bytes but
// counts once. A null pointer or an empty string is no identity.
bool is_identity(const Json* v) {
    if (!v || !v->is_string()) return false;
    const std::size_t n = code_point_length(v->get_ref<const std::string&>());
    return n >= 1 && n <= 200;
}

// The limit counts UTF-16 units, so a character outside the basic plane, such as an emoji, uses
// two of the n. An empty string passes; callers that need content must test for it themselves.
bool is_bounded_text(const Json& v, std::size_t n) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return s.find('\0') == std::string::npos && utf16_length(s) <= n;
}

bool is_one_of(const Json* v, std::initializer_list<const char*> values) {
    if (!v || !v->is_string()) return false;
    const auto& s = v->get_ref<const std::string&>();
    for (const char* candidate : values)
        if (s == candidate) return true;
    return false;
}

QString qtext(const Json& v) {
    return to_qstring(v);
}

namespace {

[[noreturn]] void fail(const char* text) {
    throw RecordingError(text);
}

// Counts the known keys and compares that with the object's size, so an unknown key is caught
// without being searched for: five required keys plus paused_at give 6, and a stray seventh key
// makes the size 7 and fails. The two lists must not share or repeat a key, or it would be counted
// twice. Reads with operator[] on const objects below depend on this check, since a const object
// cannot create a missing key.
bool has_exact_keys(const Json& v, std::initializer_list<const char*> required,
                    std::initializer_list<const char*> optional = {}) {
    if (!v.is_object()) return false;
    std::size_t found = 0;
    for (const char* k : required) {
        if (!v.contains(k)) return false;
        ++found;
    }
    for (const char* k : optional)
        if (v.contains(k)) ++found;
    return found == v.size();
}

// Treats an explicit JSON null like an absent key. A paused marker may therefore carry
// "resume_text": null without breaking the rule that only resumed markers have resume text.
const Json* present(const Json& v, const char* key) {
    const Json* m = member(v, key);
    return (m && !m->is_null()) ? m : nullptr;
}

// Each phase fixes its state except direct_edit, which may happen while the pause is still pending
// or already in force. An unknown phase matches nothing and is rejected.
bool state_allowed(const std::string& phase, const std::string& state) {
    if (phase == "pause_requested") return state == "pausing";
    if (phase == "paused") return state == "paused";
    if (phase == "resumed") return state == "running";
    if (phase == "direct_edit") return state == "pausing" || state == "paused";
    return false;
}

}  // namespace

// Sets only the fields that come from the payload; elapsed_ms, seq, rev, actor and client_id are
// left as they were. Fields are written as they pass and absent optional ones are not reset, so
// pass a fresh marker and discard it if this throws.
void read_control_payload(const Json& payload, ControlMarker& marker) {
    if (!has_exact_keys(payload, {"phase", "state", "epoch", "scope", "inference_control"},
                        {"paused_at", "resume_text", "human_changes"}))
        fail("Recording control fields are invalid");
    const Json& phase = payload["phase"];
    const Json& state = payload["state"];
    const auto epoch = int_in(member(payload, "epoch"), 0, kMaxSafeInteger);
    // The type tests must come first: short-circuiting keeps get<std::string>() from running on a
    // non-string, which would raise a JSON library error instead of a RecordingError.
    if (!phase.is_string() || !state.is_string() ||
        !state_allowed(phase.get<std::string>(), state.get<std::string>()) ||
        payload["scope"] != "project" || payload["inference_control"] != "unavailable" || !epoch)
        fail("Recording control phase or scope is invalid");
    marker.phase = qtext(phase);
    marker.state = qtext(state);
    marker.epoch = *epoch;
    marker.scope = QStringLiteral("project");
    marker.inference_control = QStringLiteral("unavailable");
    const bool resumed = phase == "resumed";

    if (const Json* at = present(payload, "paused_at")) {
        // Both keys must exist even when no document is named; in that case doc is JSON null and
        // paused.doc stays nullopt, which control_payload writes back as null.
        if (!has_exact_keys(*at, {"doc", "rev"})) fail("Recording control fields are invalid");
        PausedAt paused;
        const Json& doc = (*at)["doc"];
        if (!doc.is_null()) {
            if (!doc.is_string()) fail("Recording control fields are invalid");
            // An embedded NUL also fails this test, so it is reported with the same message as a
            // text that is too long.
            if (!is_bounded_text(doc, 200)) fail("Recording control text exceeds its limit");
            if (doc.get_ref<const std::string&>().empty())
                fail("Paused document identity is empty");
            paused.doc = qtext(doc);
        }
        const auto rev = int_in(member(*at, "rev"), 0, kMaxSafeInteger);
        if (!rev) fail("Paused revision is invalid");
        paused.rev = *rev;
        marker.paused_at = paused;
    }
    if (const Json* text = present(payload, "resume_text")) {
        if (!resumed) fail("Resume text belongs only to a resumed marker");
        if (!text->is_string()) fail("Recording control fields are invalid");
        if (!is_bounded_text(*text, 2000)) fail("Recording control text exceeds its limit");
        marker.resume_text = qtext(*text);
    }
    if (const Json* changes = present(payload, "human_changes")) {
        if (!resumed) fail("Human handoff belongs only to a resumed marker");
        if (!has_exact_keys(*changes, {"from_rev", "to_rev", "total", "truncated", "items"}))
            fail("Recording control fields are invalid");
        const auto from = int_in(member(*changes, "from_rev"), 0, kMaxSafeInteger);
        const auto to = int_in(member(*changes, "to_rev"), 0, kMaxSafeInteger);
        const auto total = int_in(member(*changes, "total"), 0, kMaxSafeInteger);
        const Json& items = (*changes)["items"];
        // total may exceed the number of items listed, but not fall below it: total 35 with 20
        // items passes, total 3 with 4 items fails. The array test precedes size(), and the size
        // is cast to a signed type to match total.
        if (!from || !to || !total || !(*changes)["truncated"].is_boolean() || !items.is_array() ||
            items.size() > 20 || *total < static_cast<std::int64_t>(items.size()))
            fail("Human handoff exceeds its bounds");
        HumanChanges out;
        out.from_rev = *from;
        out.to_rev = *to;
        out.total = *total;
        out.truncated = (*changes)["truncated"].get<bool>();
        for (const Json& item : items) {
            // Also rejects an item that is not an object, so the member reads that follow have
            // both keys to work with.
            if (!has_exact_keys(item, {"rev", "summary"}))
                fail("Recording control fields are invalid");
            const auto rev = int_in(member(item, "rev"), 0, kMaxSafeInteger);
            if (!rev) fail("Human handoff revision is invalid");
            if (!item["summary"].is_string()) fail("Recording control fields are invalid");
            if (!is_bounded_text(item["summary"], 160))
                fail("Recording control text exceeds its limit");
            out.items.push_back({*rev, qtext(item["summary"])});
        }
        // Assigned only after every item has passed, so the marker never holds a partly read
        // handoff.
        marker.human_changes = std::move(out);
    }
}

}  // namespace recording_rules

// Uses the key names that read_control_payload accepts. Optional parts that are unset or withheld
// are left out rather than written as null, and the marker's own time, sequence, revision and
// actor are not included, so a caller that needs them must add them.
Json control_payload(const ControlMarker& marker, bool include_text) {
    Json out = Json::object();
    out["phase"] = to_std(marker.phase);
    out["state"] = to_std(marker.state);
    out["epoch"] = marker.epoch;
    out["scope"] = to_std(marker.scope);
    out["inference_control"] = to_std(marker.inference_control);
    if (marker.paused_at) {
        Json at = Json::object();
        // Both branches are wrapped in Json because the conditional operator needs one common type
        // for a string and a null.
        at["doc"] = marker.paused_at->doc ? Json(to_std(*marker.paused_at->doc)) : Json(nullptr);
        at["rev"] = marker.paused_at->rev;
        out["paused_at"] = std::move(at);
    }
    if (include_text && marker.resume_text) out["resume_text"] = to_std(*marker.resume_text);
    if (include_text && marker.human_changes) {
        const HumanChanges& h = *marker.human_changes;
        Json items = Json::array();
        for (const HumanChangeItem& item : h.items) {
            Json entry = Json::object();
            entry["rev"] = item.rev;
            entry["summary"] = to_std(item.summary);
            items.push_back(std::move(entry));
        }
        Json changes = Json::object();
        changes["from_rev"] = h.from_rev;
        changes["to_rev"] = h.to_rev;
        changes["total"] = h.total;
        changes["truncated"] = h.truncated;
        changes["items"] = std::move(items);
        out["human_changes"] = std::move(changes);
    }
    return out;
}

// The locale must be exactly "ko" to get Korean; "ko_KR" yields English. The revision shown is the
// marker's own rev, not the one in paused_at.
QString control_label(const ControlMarker& marker, const QString& locale) {
    const bool ko = locale == QLatin1String("ko");
    const QString rev = QString::number(marker.rev);
    if (marker.phase == QLatin1String("pause_requested"))
        return ko ? QStringLiteral("AI 편집 일시중지 대기")
                  : QStringLiteral("AI edit pause pending");
    if (marker.phase == QLatin1String("paused"))
        return ko ? QStringLiteral("AI 편집 일시중지 · 직접 편집 가능")
                  : QStringLiteral("AI edits paused · human editing available");
    if (marker.phase == QLatin1String("resumed"))
        return ko ? QStringLiteral("AI 편집 재개") : QStringLiteral("AI edits resumed");
    // The three other phases have returned by now, so a validated marker here is a direct_edit and
    // its state picks the wording. With rev 12 and state "pausing" the English label is "Human
    // edit · r12 · AI edit pause pending"; the final return serves "paused".
    if (marker.state == QLatin1String("pausing"))
        return ko ? QStringLiteral("직접 편집 · r") + rev +
                        QStringLiteral(" · AI 편집 일시중지 대기")
                  : QStringLiteral("Human edit · r") + rev +
                        QStringLiteral(" · AI edit pause pending");
    return ko ? QStringLiteral("직접 편집 · r") + rev + QStringLiteral(" · AI 편집 일시중지")
              : QStringLiteral("Human edit · r") + rev + QStringLiteral(" · AI edits paused");
}

}  // namespace talvenor
