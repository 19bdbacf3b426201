/*
 * Loads a native session manifest and accepts it after a structural check. The NativeSession
 * constructor tests the shape of the path, resolves it and calls refresh, which reads the file
 * with read_json, runs validate_session and then replaces data_. The validators leave the parsed
 * JSON unchanged; the first broken rule throws a SessionError with the message of its section,
 * while a missing file or a failed read comes out as std::system_error. Later checks dereference
 * members that earlier ones have proved present, so the order of the steps matters.
 */
#include "store/native_session.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <set>
#include <system_error>

#include "base/safe_file.h"
#include "base/sha256.h"

namespace talvenor {

namespace {

const char* const kMsgChoosePath = "프로젝트의 .talvenor/native/session.json을 선택하세요.";
const char* const kMsgLink = "세션 경로의 심볼릭 링크는 허용하지 않습니다.";
const char* const kMsgNotRegular = "일반 JSON 파일이 아니거나 허용 크기를 넘었습니다.";
const char* const kMsgUnreadable = "세션 JSON을 읽을 수 없습니다.";
const char* const kMsgNotObject = "세션은 JSON 객체여야 합니다.";
const char* const kMsgFormat = "지원하지 않는 네이티브 세션 형식입니다.";
const char* const kMsgStatus = "세션 상태가 올바르지 않습니다.";
const char* const kMsgRevisions = "리비전 목록이 올바르지 않습니다.";
const char* const kMsgDocStructure = "문서 구조가 올바르지 않습니다.";
const char* const kMsgDoc = "문서 ID·리비전·캔버스 크기가 올바르지 않습니다.";
const char* const kMsgEditContext = "편집 기준이 현재 문서와 일치하지 않습니다.";
const char* const kMsgFindings = "검사 결과 구조가 올바르지 않습니다.";
const char* const kMsgCurrent = "현재 리비전 참조가 올바르지 않습니다.";
const char* const kMsgRevisionRef = "리비전 참조가 올바르지 않습니다.";
const char* const kMsgRevisionNumber = "리비전 번호가 올바르지 않습니다.";
const char* const kMsgInputs = "이미지 입력 목록 또는 문맥 리비전이 올바르지 않습니다.";
const char* const kMsgClients = "이미지 문맥 대상 연결 목록이 올바르지 않습니다.";
const char* const kMsgDeliveries = "이미지 문맥 응답 기록이 올바르지 않습니다.";
const char* const kMsgAsset = "이미지 자산의 크기·해시·미리보기가 올바르지 않습니다.";
const char* const kMsgContext = "AI 입력 문맥이 올바르지 않습니다.";
const char* const kMsgContextItem = "AI 문맥이 알 수 없거나 중복된 이미지를 가리킵니다.";
const char* const kMsgContextRegion =
    "AI 문맥의 원본 이미지 영역 또는 파생 미리보기가 올바르지 않습니다.";
const char* const kMsgAiControl = "AI 편집 제어 상태가 올바르지 않습니다.";

[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}
void require(bool ok, const char* source) {
    if (!ok) refuse(source);
}

// A present member or nullptr; "absent" and "present" are told apart by the caller.
const Json* get(const Json& obj, const char* key) {
    return member(obj, key);
}

// For members where null means the same as leaving them out. Others, such as "clients" or
// "findings", may be missing but are refused when null.
bool is_null_or_absent(const Json* v) {
    return !v || v->is_null();
}

// Both ends of the range are allowed. A missing member or one without a strict 64-bit integer
// value gives false, so a true result also lets the caller dereference strict_int64 for that
// member.
bool int_in(const Json* v, std::int64_t lo, std::int64_t hi) {
    if (!v) return false;
    auto i = strict_int64(*v);
    return i && *i >= lo && *i <= hi;
}

// Length is counted in code points, not bytes: "이미지" counts as 3, though it takes 9 bytes in
// UTF-8.
bool string_len_in(const Json* v, std::size_t lo, std::size_t hi) {
    if (!v || !v->is_string()) return false;
    const std::size_t n = code_point_length(v->get_ref<const std::string&>());
    return n >= lo && n <= hi;
}

bool is_sha(const Json* v) {
    return v && v->is_string() && is_sha256_hex(v->get_ref<const std::string&>());
}

// Sides may be fractional, so they are compared as doubles: [0.5, 32768] passes, [0, 100] does
// not.
bool valid_canvas(const Json* c) {
    if (!c || !c->is_array() || c->size() != 2) return false;
    for (const Json& n : *c) {
        if (!n.is_number()) return false;  // booleans are not numbers in the parsed value
        const double d = n.get<double>();
        if (!std::isfinite(d) || d <= 0 || d > 32768) return false;
    }
    return true;
}

// Once this has passed, "id" and "rev" are known to exist; the edit context check in
// validate_session dereferences both on that ground.
bool valid_doc(const Json& doc) {
    const Json* id = get(doc, "id");
    if (!id || !id->is_string()) return false;
    if (!int_in(get(doc, "rev"), 0, INT64_MAX)) return false;
    if (!valid_canvas(get(doc, "canvas"))) return false;
    const Json* title = get(doc, "title");
    return is_null_or_absent(title) || title->is_string();
}

// Serves both an asset's own preview and the derivative of a context item, so a change to these
// limits affects the two alike.
bool valid_preview(const Json* p) {
    if (!p || !p->is_object()) return false;
    const Json* path = get(*p, "path");
    const Json* mime = get(*p, "mime");
    return path && path->is_string() && is_sha(get(*p, "sha256")) &&
           int_in(get(*p, "bytes"), 1, 8388608) && mime && *mime == "image/png" &&
           int_in(get(*p, "w"), 1, 1024) && int_in(get(*p, "h"), 1, 1024);
}

bool valid_asset(const Json& a, std::set<std::string>& seen) {
    if (!a.is_object()) return false;
    const Json* id = get(a, "asset_id");
    if (!string_len_in(id, 1, 160)) return false;
    // The id is registered while it is checked: insert reports false for a repeated one.
    // validate_image_inputs later looks up the context items in the same set.
    if (!seen.insert(id->get<std::string>()).second) return false;
    if (!string_len_in(get(a, "name"), 0, 512)) return false;
    const Json* mime = get(a, "mime");
    static const std::set<std::string> mimes{"image/jpeg", "image/webp", "image/svg+xml",
                                             "image/png"};
    if (!mime || !mime->is_string() || !mimes.count(mime->get<std::string>())) return false;
    if (!int_in(get(a, "bytes"), 1, 33554432) || !is_sha(get(a, "sha256"))) return false;
    if (!int_in(get(a, "w"), 1, 8192) || !int_in(get(a, "h"), 1, 8192)) return false;
    // Both sides were bounded to 1..8192 just above, so the dereferences hold and the product is
    // at most 67108864. The area limit is tighter than the sides alone: 4000x4000 is exactly
    // 16000000 and passes, 8192x2000 is 16384000 and fails.
    if (*strict_int64(*get(a, "w")) * *strict_int64(*get(a, "h")) > 16000000) return false;
    return valid_preview(get(a, "preview"));
}

void validate_image_inputs(const Json& in) {
    require(in.is_object(), kMsgInputs);
    const Json* assets = get(in, "assets");
    const Json* stale = get(in, "stale");
    require(assets && assets->is_array() && assets->size() <= 256 &&
                int_in(get(in, "context_rev"), 0, kMaxSafeInteger) && stale && stale->is_boolean(),
            kMsgInputs);

    if (const Json* clients = get(in, "clients")) {
        require(clients->is_array() && clients->size() <= 256, kMsgClients);
        for (const Json& c : *clients) {
            const Json* actor = get(c, "actor");
            require(c.is_object() && actor && (*actor == "agent" || *actor == "human") &&
                        string_len_in(get(c, "client_id"), 1, 200),
                    kMsgClients);
        }
    }
    // The check covers the array and its length; the entries are not looked into here.
    if (const Json* deliveries = get(in, "deliveries"))
        require(deliveries->is_array() && deliveries->size() <= 8192, kMsgDeliveries);

    std::set<std::string> seen;
    // The assets come before the context, because the checks below rely on their sizes and on the
    // ids gathered in seen.
    for (const Json& a : *assets) require(valid_asset(a, seen), kMsgAsset);

    const Json* context = get(in, "context");
    if (is_null_or_absent(context)) return;
    const Json& pack = *context;
    require(pack.is_object(), kMsgContext);
    const Json* ctxId = get(pack, "context_id");
    const Json* modality = get(pack, "modality");
    const Json* target = get(pack, "target");
    const Json* sid = get(pack, "sid");
    const Json* doc = get(pack, "doc");
    const Json* items = get(pack, "items");
    // "doc" may be null here but must be present, unlike the members tested with
    // is_null_or_absent.
    require(ctxId && ctxId->is_string() && modality &&
                (*modality == "text" || *modality == "image") && target && target->is_object() &&
                string_len_in(get(*target, "client"), 1, 160) &&
                string_len_in(get(*target, "model"), 1, 160) &&
                string_len_in(get(*target, "client_id"), 1, 200) && sid && sid->is_string() &&
                doc && (doc->is_string() || doc->is_null()) &&
                int_in(get(pack, "base_rev"), 0, kMaxSafeInteger) && items && items->is_array() &&
                items->size() <= 8,
            kMsgContext);

    // Ids already named by this context. An item must point to a known asset, and a second item
    // for the same asset fails at the insert.
    std::set<std::string> used;
    for (const Json& item : *items) {
        require(item.is_object(), kMsgContextItem);
        const Json* aid = get(item, "asset_id");
        require(aid && aid->is_string() && seen.count(aid->get<std::string>()) &&
                    used.insert(aid->get<std::string>()).second,
                kMsgContextItem);
        // The search is sure to find an asset, because seen holds the ids of this very array and
        // the item's id was found in it. valid_asset has also proved "w" and "h" to be integers,
        // so both can be dereferenced.
        const Json* asset = nullptr;
        for (const Json& a : *assets)
            if (*get(a, "asset_id") == *aid) asset = &a;
        const std::int64_t w = *strict_int64(*get(*asset, "w"));
        const std::int64_t h = *strict_int64(*get(*asset, "h"));
        const Json* region = get(item, "region");
        bool ok = region && region->is_array() && region->size() == 4;
        // One bad number makes ok false for good, so the corners below are dereferenced only when
        // the four values are known to be integers that fit 64 bits.
        if (ok)
            for (const Json& n : *region) ok = ok && is_strict_integer(n) && strict_int64(n);
        if (ok) {
            const std::int64_t x0 = *strict_int64((*region)[0]), y0 = *strict_int64((*region)[1]);
            const std::int64_t x1 = *strict_int64((*region)[2]), y1 = *strict_int64((*region)[3]);
            // The corners are [x0, y0, x1, y1] in pixels of the original asset, and x1 and y1 may
            // equal its width and height. On a 100x50 asset, [0, 0, 100, 50] is the whole image,
            // while [10, 10, 10, 20] is refused because it has no width.
            ok = 0 <= x0 && x0 < x1 && x1 <= w && 0 <= y0 && y0 < y1 && y1 <= h;
        }
        require(ok && valid_preview(get(item, "derivative")), kMsgContextRegion);
    }
}

}  // namespace

// Returns a JSON object read from at most limit bytes. A missing file is reported as ENOENT and a
// failed read as EIO, so callers can tell these from a file whose type, size or content is refused
// with a SessionError.
Json read_json(const QString& path, std::int64_t limit) {
    QByteArray bytes;
    // The writer replaces its files by renaming a new one over them; a read that
    // falls between our look and our open sees another file and simply looks again.
    constexpr int kAttempts = 4;
    for (int attempt = 1;; ++attempt) {
        // The look is repeated on each pass, so type and size are judged for the file that is
        // there now.
        const auto id = look(path);
        if (!id) throw std::system_error(ENOENT, std::generic_category(), path.toStdString());
        if (id->symlink || !id->regular || id->size > limit) refuse(kMsgNotRegular);
        try {
            bytes = read_regular_limited(path, limit);
            break;
        } catch (const SafeFileError& e) {
            // Changed is the one fault that is tried again, for four reads in all. On the fourth
            // it matches neither of the branches below and ends in the refusal.
            if (e.fault() == SafeFileFault::Changed && attempt < kAttempts) continue;
            if (e.fault() == SafeFileFault::NotFound)
                throw std::system_error(ENOENT, std::generic_category(), path.toStdString());
            if (e.fault() == SafeFileFault::Io)
                throw std::system_error(EIO, std::generic_category(), e.what());
            refuse(kMsgNotRegular);
        }
    }
    Json value;
    try {
        value = parse_json(bytes);
    } catch (const JsonParseError&) {
        refuse(kMsgUnreadable);
    }
    require(value.is_object(), kMsgNotObject);
    return value;
}

// Expects s to be an object, which read_json has ensured. It returns nothing: passing means that
// no section threw.
void validate_session(const Json& s) {
    // 2. format
    const Json* kind = get(s, "kind");
    const Json* version = get(s, "version");
    // The version may stand under "version" or "v"; "version" wins when both are there. It is
    // compared as a double, so 1 and 1.0 both pass.
    if (!version) version = get(s, "v");
    require(kind && *kind == "talvenor.native-session" && version && version->is_number() &&
                !version->is_boolean() && version->get<double>() == 1.0,
            kMsgFormat);
    // 3. status
    const Json* status = get(s, "status");
    require(status && (*status == "active" || *status == "closed"), kMsgStatus);
    // 4. revisions
    const Json* revisions = get(s, "revisions");
    // A missing list is accepted, a null one is not. The entries wait until step 10, so a fault in
    // the document is reported before one in a revision.
    require(!revisions || revisions->is_array(), kMsgRevisions);
    // 5-6. doc
    const Json* doc = get(s, "doc");
    require(is_null_or_absent(doc) || doc->is_object(), kMsgDocStructure);
    // An empty object counts as no document, just like null or a missing member: {} skips
    // valid_doc and puts the edit context under the rules for a session without a document.
    const bool hasDoc = doc && doc->is_object() && !doc->empty();
    if (hasDoc) require(valid_doc(*doc), kMsgDoc);
    // 7. edit context
    const Json* ec = get(s, "edit_context");
    if (!is_null_or_absent(ec)) {
        bool ok = ec->is_object();
        if (ok) {
            const Json* sid = get(s, "sid");
            const Json* ecSid = get(*ec, "sid");
            const Json* ecDoc = get(*ec, "doc");
            const Json* base = get(*ec, "base_rev");
            const Json* shared = get(*ec, "shared");
            // The order within the chain guards the dereferences: ecSid, sid, shared and base are
            // each tested for presence before their values are used.
            ok = ecSid && sid && *ecSid == *sid && shared && shared->is_boolean() && base &&
                 is_strict_integer(*base);
            // With a document, the context must name its id and its current revision, so "rev": 7
            // needs "base_rev": 7. Without one, "doc" must be null or absent and "base_rev" must
            // be 0.
            if (ok && hasDoc)
                ok = ecDoc && *ecDoc == *get(*doc, "id") && *base == *get(*doc, "rev");
            else if (ok)
                ok = is_null_or_absent(ecDoc) && strict_int64(*base) == std::int64_t(0);
        }
        require(ok, kMsgEditContext);
    }
    // 8. findings
    if (const Json* findings = get(s, "findings")) {
        require(findings->is_array(), kMsgFindings);
        for (const Json& f : *findings) {
            require(f.is_object(), kMsgFindings);
            // A finding may leave out "ids"; if present, it must be an array of strings, and an
            // empty array passes.
            if (const Json* ids = get(f, "ids")) {
                require(ids->is_array(), kMsgFindings);
                for (const Json& i : *ids) require(i.is_string(), kMsgFindings);
            }
        }
    }
    // 9. current
    if (const Json* current = get(s, "current")) require(current->is_object(), kMsgCurrent);
    // 10. revision entries
    if (revisions)
        for (const Json& r : *revisions) {
            require(r.is_object(), kMsgRevisionRef);
            const Json* snap = get(r, "snap");
            require(!snap || snap->is_object(), kMsgRevisionRef);
            require(int_in(get(r, "rev"), 0, INT64_MAX), kMsgRevisionNumber);
        }
    // 11. image inputs
    const Json* inputs = get(s, "image_inputs");
    if (!is_null_or_absent(inputs)) validate_image_inputs(*inputs);
    // 12. AI write gate
    const Json* ai = get(s, "ai_control");
    if (!is_null_or_absent(ai)) {
        // A value that is not an object leaves both pointers null and so ends in the same refusal
        // as a missing member.
        const Json* state = ai->is_object() ? get(*ai, "state") : nullptr;
        const Json* inference = ai->is_object() ? get(*ai, "inference_control") : nullptr;
        require(state && (*state == "running" || *state == "pausing" || *state == "paused") &&
                    int_in(get(*ai, "epoch"), 0, kMaxSafeInteger) && inference &&
                    *inference == "unavailable",
                kMsgAiControl);
    }
}

// Works upward from the file: /p/.talvenor/native/session.json gives /p/.talvenor/native,
// /p/.talvenor and finally the root /p. The link check uses these unresolved paths and must come
// before canonicalFilePath, which would replace a link by its target and hide it.
NativeSession::NativeSession(const QString& manifest) {
    const QString abs = QDir::cleanPath(QFileInfo(manifest).absoluteFilePath());
    const QFileInfo file(abs);
    const QDir nativeDir = file.dir();
    const QString nativePath = nativeDir.absolutePath();
    const QString dotPath = QFileInfo(nativePath).absolutePath();
    if (file.fileName() != QLatin1String("session.json") ||
        QFileInfo(nativePath).fileName() != QLatin1String("native") ||
        QFileInfo(dotPath).fileName() != QLatin1String(".talvenor"))
        refuse(kMsgChoosePath);
    for (const QString& p : {abs, nativePath, dotPath}) {
        // A path that does not exist passes here and is reported as ENOENT below.
        const auto id = look(p);
        if (id && id->symlink) refuse(kMsgLink);
    }
    const QString rootPath = QFileInfo(dotPath).absolutePath();
    root_ = QFileInfo(rootPath).canonicalFilePath();
    path_ = QFileInfo(abs).canonicalFilePath();
    if (root_.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), rootPath.toStdString());
    if (path_.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), abs.toStdString());
    // refresh reads path_, so it has to follow the resolving. If it throws, the constructor fails
    // and there is no half-loaded session.
    refresh();
}

void NativeSession::refresh() {
    // The new content is read and checked in a local value; if either step throws, data_ keeps the
    // last accepted session.
    Json next = read_json(path_, kSessionJsonLimit);
    validate_session(next);
    data_ = std::move(next);
}

}  // namespace talvenor
