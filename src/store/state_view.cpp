// Verified state view of a native session: the confined reference reader, the
// state record builder, vector export bytes and audio source verification.
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "store/native_session.h"
#include "store/state_record.h"
#include "store/wav_check.h"

namespace talvenor {

namespace {

// Passes the source text through tr(), while refuse_en keeps its text as plain. Neither returns,
// so callers may dereference a pointer right after the check that refuses null.
[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}
[[noreturn]] void refuse_en(const char* english) {
    throw SessionError(LocalizedText::plain(QString::fromUtf8(english)));
}

// A reference that is absent or empty in any form (null, false, zero, "", [],
// {}) names no artifact; anything else is a reference and must verify.
bool present(const Json& refs, const char* key) {
    // For example, {"png": 0} counts as no artifact, while {"png": "x"} counts as present and is
    // then refused by reference() because it is not an object.
    const Json* v = member(refs, key);
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    return !v->empty();  // a list or an object
}

Json parse_bytes(const QByteArray& bytes) {
    try {
        return parse_json(bytes);
    } catch (const JsonParseError& e) {
        // Rethrown as the base class of SessionError, so one handler for std::invalid_argument
        // covers both malformed JSON and refused content.
        throw std::invalid_argument(e.what());
    }
}

// Reads exactly `expected` bytes (one more is read to notice growth) while hashing.
QByteArray read_and_hash(int fd, std::int64_t expected, std::string& digest, std::int64_t& count) {
    QByteArray out;
    // Buffer, digest and count come from one pass over the descriptor, so the hash describes the
    // very bytes that are returned.
    const HashedBytes hashed = hash_fd_limited(fd, expected, &out);
    digest = hashed.sha256;
    count = hashed.bytes;
    return out;
}

}  // namespace

// Checks run from cheap to costly: path text, links, containment, declared size and hash form, and
// only then the read. The declared size is held to the limit before anything is loaded, which
// bounds the memory used.
std::pair<QString, QByteArray> NativeSession::reference(const Json& ref, std::int64_t limit) const {
    if (!ref.is_object()) refuse("파일 참조가 올바르지 않습니다.");
    const Json* pathValue = member(ref, "path");
    if (!pathValue || !pathValue->is_string()) refuse("허용되지 않는 파일 경로입니다.");
    const QString raw = to_qstring(*pathValue);
    if (raw.contains(QLatin1Char('\\')) || raw.contains(QLatin1Char(':')) || raw.contains(QChar(0)))
        refuse("허용되지 않는 파일 경로입니다.");
    // Empty and "." parts are dropped, so "a//./b.png" becomes a, b.png. That would also turn "/a"
    // into a, hence the separate test for a leading slash below; "" and "./" leave no parts and
    // are refused.
    QStringList parts;
    for (const QString& p : raw.split(QLatin1Char('/')))
        if (!p.isEmpty() && p != QLatin1String(".")) parts << p;
    if (raw.startsWith(QLatin1Char('/')) || parts.contains(QStringLiteral("..")) || parts.isEmpty())
        refuse("프로젝트 외부 파일은 읽을 수 없습니다.");
    // Each prefix is looked at in turn, for "a/b.png" first root/a and then root/a/b.png.
    // Resolving the whole path at once would follow a linked folder silently.
    QString walk = root_;
    for (const QString& p : parts) {
        walk += QLatin1Char('/') + p;
        if (const auto id = look(walk); id && id->symlink)
            refuse("파일 참조의 심볼릭 링크는 허용하지 않습니다.");
    }
    const QString resolved = QFileInfo(walk).canonicalFilePath();
    // A missing file is reported as a system error, not a SessionError, so callers can tell it
    // from a reference that breaks a rule.
    if (resolved.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), walk.toStdString());
    const auto id = look(resolved);
    if (!is_within(root_, resolved) || !id || !id->regular)
        refuse("프로젝트 내부의 일반 파일만 읽을 수 있습니다.");
    const Json* bytesValue = member(ref, "bytes");
    const auto bytes = bytesValue ? strict_int64(*bytesValue) : std::nullopt;
    if (!bytes || *bytes < 0 || *bytes > limit) refuse("파일 크기 계약이 올바르지 않습니다.");
    const Json* sha = member(ref, "sha256");
    if (!sha || !sha->is_string() || !is_sha256_hex(sha->get_ref<const std::string&>()))
        refuse("파일 해시가 올바르지 않습니다.");
    // A wrong size is refused before the file is read. The count and digest below still decide,
    // because the file can change after look().
    if (id->size != *bytes) refuse("파일 크기가 기록과 다릅니다.");
    OpenedFile f;
    try {
        f = open_regular_nofollow(resolved);
    } catch (const SafeFileError&) {
        refuse("파일 무결성 검사에 실패했습니다.");
    }
    std::string digest;
    std::int64_t count = 0;
    QByteArray content = read_and_hash(f.fd.get(), *bytes, digest, count);
    if (count != *bytes || digest != sha->get_ref<const std::string&>())
        refuse("파일 무결성 검사에 실패했습니다.");
    return {resolved, content};
}

// Returns a pointer into data_, valid only until that data is replaced, and never null because an
// unknown revision throws.
const Json* NativeSession::select_revision(std::int64_t revision) const {
    const Json* revisions = member(data_, "revisions");
    const Json* doc = member(data_, "doc");
    const Json docId = doc && doc->is_object() && doc->contains("id") ? (*doc)["id"] : Json();
    if (revisions)
        for (auto it = revisions->rbegin(); it != revisions->rend(); ++it) {
            const Json* rev = member(*it, "rev");
            const Json* revDoc = member(*it, "doc");
            // Both number and document must match, since two documents can share a revision
            // number. The search runs from the end, so of two matching entries the later one wins;
            // a rev that is no integer matches nothing.
            if (rev && strict_int64(*rev) == revision && revDoc && *revDoc == docId) return &*it;
        }
    refuse("요청한 리비전을 찾을 수 없습니다.");
}

QByteArray NativeSession::export_bytes(const QString& format,
                                       std::optional<std::int64_t> revision) const {
    if (format != QLatin1String("png") && format != QLatin1String("svg"))
        refuse("PNG와 SVG 출력만 지원합니다.");
    Json refs = Json::object();
    if (revision) {
        // An entry without "snap" leaves refs empty and so ends in the same refusal as a missing
        // format.
        if (const Json* snap = member(*select_revision(*revision), "snap")) refs = *snap;
    } else if (const Json* current = member(data_, "current")) {
        refs = *current;
    }
    const std::string key = format.toStdString();
    if (!present(refs, key.c_str())) refuse("이 리비전에는 요청한 출력이 없습니다.");
    return reference(refs[key]).second;
}

std::pair<QString, QByteArray> NativeSession::input_reference(const Json& ref) const {
    auto [path, content] = reference(ref, kReferencePreviewLimit);
    // The explicit length of 16 is needed because the text contains zero bytes, at which a
    // length-less constructor would stop.
    static const QByteArray signature("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    // The 24 bytes are the 16 matched here plus the width at offset 16 and the height at offset
    // 20, so both reads below stay inside the buffer.
    if (content.size() < 24 || !content.startsWith(signature))
        refuse("입력 미리보기가 정규 PNG 형식이 아닙니다.");
    // Reads a big-endian number; the bytes 00 00 02 80 give 640. Going through unsigned char keeps
    // bytes of 0x80 and above from being sign-extended.
    auto be32 = [&](int at) {
        const auto* u = reinterpret_cast<const unsigned char*>(content.constData() + at);
        return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 |
               std::uint32_t(u[3]);
    };
    const std::uint32_t w = be32(16), h = be32(20);
    const Json* rw = member(ref, "w");
    const Json* rh = member(ref, "h");
    if (w < 1 || w > 1024 || h < 1 || h > 1024 || !rw || !rh ||
        strict_int64(*rw) != std::int64_t(w) || strict_int64(*rh) != std::int64_t(h))
        refuse("입력 미리보기의 실제 크기가 기록 또는 1024 px 제한과 다릅니다.");
    return {path, content};
}

ImageInputState NativeSession::image_input_state() const {
    ImageInputState st;
    const Json* inputs = member(data_, "image_inputs");
    // Missing or null inputs get a default with the same keys, so the loops below can index
    // "assets" without a special case.
    st.data = inputs && !inputs->is_null() ? *inputs
                                           : Json{{"assets", Json::array()},
                                                  {"context_rev", 0},
                                                  {"context", nullptr},
                                                  {"stale", false}};
    std::int64_t budget = kPreviewBudget;
    // An exhausted budget only marks the slot, but a preview that fails verification throws and
    // abandons the whole state. A missing or non-integer size counts as 0 here and is then refused
    // by reference().
    auto load = [&](const Json& ref, const char* budgetMessage) {
        PreviewSlot slot;
        const Json* declared = member(ref, "bytes");
        const std::int64_t size = declared ? strict_int64(*declared).value_or(0) : 0;
        // The declared size is tested before reading. Four previews of 8388608 bytes use up the
        // budget exactly, and a fifth of one byte is skipped. A skipped preview costs nothing, so
        // a smaller one after it may still load.
        if (size > budget) {
            slot.preview_error = tr(QString::fromUtf8(budgetMessage));
            return slot;
        }
        slot.preview_data = input_reference(ref).second;
        budget -= size;
        return slot;
    };
    // Context derivatives are served before library previews.
    const Json* context = member(st.data, "context");
    if (context && context->is_object())
        for (const Json& item : (*context)["items"])
            st.context_previews.push_back(
                load(item["derivative"], "미리보기 총 크기 제한을 넘었습니다."));
    // One slot is pushed per asset, loaded or not, which keeps the indices parallel to "assets".
    for (const Json& asset : st.data["assets"])
        st.asset_previews.push_back(
            load(asset["preview"],
                 "미리보기 총 크기 제한을 넘었습니다. 이미지를 선택하면 개별 검증 후 표시합니다."));
    return st;
}

// Proves that a source asset matches its record without keeping its bytes. Success is remembered
// per file identity, so repeated state() calls do not hash unchanged audio again.
void NativeSession::verify_audio_asset(const std::string& path, std::int64_t bytes,
                                       const std::string& sha256) {
    const QString rel = QString::fromStdString(path);
    QString walk = root_;
    for (const QString& p : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk += QLatin1Char('/') + p;
        if (const auto id = look(walk); id && id->symlink)
            refuse_en("Audio asset path contains a symbolic link");
    }
    const auto id = look(walk);
    const QString resolved = QFileInfo(walk).canonicalFilePath();
    // A second hard link would let the content be altered through another name, possibly outside
    // the project, so exactly one link is required.
    if (!id || !id->regular || id->links != 1 || id->size != bytes || resolved.isEmpty() ||
        !is_within(root_, resolved))
        refuse_en("Audio source asset is missing or damaged");
    // Times and inode are part of the key, so a replaced or rewritten file misses the cache and is
    // hashed again.
    const AudioIdentity identity{path,     sha256,       id->device,  id->inode,
                                 id->size, id->mtime_ns, id->ctime_ns};
    if (audio_identities_.count(identity)) return;
    OpenedFile f;
    try {
        f = open_regular_nofollow(walk);
    } catch (const SafeFileError&) {
        refuse_en("Audio source changed before verification");
    }
    // Ties the opened descriptor to the file looked at above; a swap between the two steps would
    // otherwise go under the wrong identity.
    if (!f.identity.same_file(*id)) refuse_en("Audio source changed before verification");
    const HashedBytes hashed = hash_fd_limited(f.fd.get(), bytes);
    if (hashed.over_limit) refuse_en("Audio source changed during verification");
    // Compared with the identity taken before the hash, so a write during hashing is refused even
    // when the digest happens to match.
    const FileIdentity after = identity_of(f.fd.get());
    if (hashed.bytes != bytes || hashed.sha256 != sha256 || after.size != id->size ||
        after.mtime_ns != id->mtime_ns || after.ctime_ns != id->ctime_ns)
        refuse_en("Audio source integrity verification failed");
    // The set is emptied at 128 entries instead of evicting one, so the next insert leaves a size
    // of 1. Losing entries costs only a new hash.
    if (audio_identities_.size() >= kAudioIdentityCap) audio_identities_.clear();
    audio_identities_.insert(identity);
}

// Loads and verifies the artifacts first, then judges readiness, then fills the remaining fields.
// A failure throws before a record is returned. It is not const because verifying audio updates
// the identity cache.
StateRecord NativeSession::state(std::optional<std::int64_t> revision, bool editable) {
    const Json* docValue = member(data_, "doc");
    Json document = docValue && docValue->is_object() ? *docValue : Json::object();
    const Json* revisionsValue = member(data_, "revisions");
    const Json* selected = revision ? select_revision(*revision) : nullptr;
    Json refs = Json::object();
    if (selected) {
        if (const Json* snap = member(*selected, "snap")) refs = *snap;
    } else if (const Json* current = member(data_, "current")) {
        refs = *current;
    }

    StateRecord r;
    if (present(refs, "png")) {
        auto [path, bytes] = reference(refs["png"]);
        r.current_png = path;
        r.current_png_data = bytes;
    }
    Json scene = Json::object();
    if (present(refs, "scene")) {
        scene = parse_bytes(reference(refs["scene"], kReferenceDocumentLimit).second);
        if (!scene.is_object()) refuse("장면 구조가 올바르지 않습니다.");
    }
    // Only the number is taken from the past entry; title, id and canvas stay those of the current
    // document. document is a copy, so data_ is untouched.
    if (selected) document["rev"] = (*selected)["rev"];
    // Later sources win: the default, the session, the scene, and finally a pixel reference, which
    // forces "pixel". A session in "music" whose scene says "vector" is vector, and its music
    // reference is then refused.
    QString mode = QStringLiteral("vector");
    if (const Json* m = member(data_, "mode"); m && m->is_string()) mode = to_qstring(*m);
    if (const Json* m = member(scene, "mode"); m && m->is_string()) mode = to_qstring(*m);

    if (present(refs, "pixel")) {
        const Json& ref = refs["pixel"];
        PixelDocument pixel =
            validate_pixel_document(parse_bytes(reference(ref, kReferenceDocumentLimit).second));
        // Compared as doubles, so a canvas of [64, 64.0] matches a 64 by 64 pixel document.
        const Json* canvas = member(document, "canvas");
        const bool same = canvas && canvas->is_array() && canvas->size() == 2 &&
                          (*canvas)[0].is_number() && (*canvas)[1].is_number() &&
                          (*canvas)[0].get<double>() == pixel.width &&
                          (*canvas)[1].get<double>() == pixel.height;
        if (!same) refuse("도트 문서의 편집 원본이 없거나 손상됐습니다.");
        r.pixel = std::make_shared<const PixelDocument>(std::move(pixel));
        r.pixel_snapshot_key = to_qstring(ref["sha256"]);
        mode = QStringLiteral("pixel");
    }
    // Unlike pixel, a music reference does not set the mode but requires it to be "music" already;
    // audio below follows the same rule.
    if (present(refs, "music")) {
        if (present(refs, "pixel") || mode != QLatin1String("music"))
            refuse("음악 문서의 편집 원본이 없거나 손상됐습니다.");
        const Json& ref = refs["music"];
        r.music = std::make_shared<const MusicDocument>(
            validate_music_document(parse_bytes(reference(ref, kReferenceDocumentLimit).second)));
        r.music_snapshot_key = to_qstring(ref["sha256"]);
    }
    if (present(refs, "audio")) {
        if (present(refs, "pixel") || present(refs, "music") || mode != QLatin1String("audio"))
            refuse_en("Audio document contains incompatible editing sources");
        const Json& ref = refs["audio"];
        AudioDocument audio =
            validate_audio_document(parse_bytes(reference(ref, kReferenceDocumentLimit).second));
        // Sources are checked before the mix is read, so a damaged asset refuses the document even
        // when its mix is intact.
        for (const AudioAsset& a : audio.assets) verify_audio_asset(a.path, a.bytes, a.sha256);
        // A missing mix is not an error here, but it keeps the audio state from becoming ready.
        if (present(refs, "wav")) {
            const Json& wavRef = refs["wav"];
            QByteArray wav = reference(wavRef, kReferenceWavLimit).second;
            const auto facts = read_wav_facts(wav);
            if (!facts) refuse_en("Committed audio mix is invalid");
            if (facts->frames != audio.length_samples || facts->channels != audio.channels ||
                facts->sample_rate != 48000 || facts->sample_width != 2)
                refuse_en("Committed audio mix does not match its editing source");
            // Allows a 44-byte header and the samples, nothing more. With 48000 samples in 2
            // channels the file must be 44 + 48000 * 2 * 2 = 192044 bytes, so extra chunks are
            // refused.
            if (wav.size() != 44 + audio.length_samples * audio.channels * 2)
                refuse_en("Committed audio mix is not a canonical PCM16 WAV");
            r.current_wav_data = wav;
            r.current_wav_key = to_qstring(wavRef["sha256"]);
        }
        r.audio = std::make_shared<const AudioDocument>(std::move(audio));
        r.audio_snapshot_key = to_qstring(ref["sha256"]);
    }

    // The scene is not needed as a whole any more: take its objects instead of copying them.
    Json items = scene.contains("objects") ? std::move(scene["objects"]) : Json::array();
    if (!items.is_array()) refuse("객체 목록이 올바르지 않습니다.");
    for (const Json& o : items)
        if (!o.is_object()) refuse("객체 구조가 올바르지 않습니다.");
    // Cut only after the checks above, so a malformed object beyond the cap still refuses the
    // scene. Of 2500 objects the first 2000 are kept.
    if (items.size() > std::size_t(kMaxStateItems))
        items.erase(items.begin() + kMaxStateItems, items.end());

    // Readiness: the artifacts must belong to the revision shown.
    const Json docId = document.contains("id") ? document["id"] : Json();
    const Json docRev = document.contains("rev") ? document["rev"] : Json();
    // A scene that names no document or revision counts as matching, and so does an absent scene.
    // With scene rev 4 and document rev 5 the state is not ready.
    bool ready = scene.empty() || ((scene.contains("doc") ? scene["doc"] : docId) == docId &&
                                   (scene.contains("rev") ? scene["rev"] : docRev) == docRev);
    // Applies to the current view only: if the document is at rev 6 while current_rev is still 5,
    // the artifacts belong to the older revision.
    if (!revision && data_.contains("current_rev"))
        ready = ready && data_["current_rev"] == docRev && member(data_, "current_doc") &&
                data_["current_doc"] == docId;
    if (mode == QLatin1String("pixel")) ready = ready && r.pixel;
    if (mode == QLatin1String("music")) ready = ready && r.music;
    if (mode == QLatin1String("audio")) ready = ready && r.audio && !r.current_wav_data.isNull();

    const QString status = to_qstring(data_["status"]);
    const bool active = status == QLatin1String("active");
    r.snapshot_ready = ready;
    r.editable = editable && ready && !revision && active;
    // A reason is set exactly when r.editable is false. The past-revision reason comes first, so
    // it is shown even if that revision is also not ready.
    if (revision)
        r.read_only_reason = tr(QStringLiteral("과거 리비전은 읽기 전용입니다."));
    else if (!ready)
        r.read_only_reason = tr(QStringLiteral("새 리비전의 화면을 준비하고 있습니다."));
    else if (!(editable && active))
        r.read_only_reason = tr(QStringLiteral("writer에 연결되지 않은 읽기 전용 화면입니다."));

    // Inputs belong to the session, not to a revision, so a past revision shows the current ones.
    r.image_inputs = image_input_state();

    const Json* title = member(document, "title");
    r.title = title && title->is_string() && !title->get_ref<const std::string&>().empty()
                  ? to_qstring(*title)
                  : QFileInfo(root_).fileName();
    r.root = root_;
    if (const Json* sid = member(data_, "sid"); sid && sid->is_string()) r.sid = to_qstring(*sid);
    r.status = status;
    r.mode = mode;
    r.ai_control = data_.contains("ai_control") ? data_["ai_control"] : Json();
    if (mode == QLatin1String("music") && data_.contains("music_source"))
        r.music_source = data_["music_source"];
    if (mode == QLatin1String("audio") && data_.contains("audio_sources"))
        r.audio_sources = data_["audio_sources"];
    r.doc = document;
    r.items = std::move(items);
    // Keeps only the history of the document shown; entries of other documents in the session are
    // left out.
    if (revisionsValue)
        for (const Json& e : *revisionsValue)
            if (member(e, "doc") && e["doc"] == docId) r.revisions.push_back(e);
    // Lists what is referenced. The SVG is not read here, so its bytes are first verified in
    // export_bytes().
    if (present(refs, "png")) r.export_formats << QStringLiteral("png");
    if (present(refs, "svg")) r.export_formats << QStringLiteral("svg");
    if (const Json* f = member(data_, "findings")) r.findings = *f;
    if (const Json* rec = member(data_, "recordings"))
        r.recordings = *rec;
    else
        r.recordings = Json{{"active", nullptr}, {"items", Json::array()}};
    const Json* ec = member(data_, "edit_context");
    if (ec && ec->is_object() && !ec->empty()) {
        r.edit_context = *ec;
    } else {
        // Without a usable context one is built from the revision shown: at rev 7 base_rev is 7,
        // and without a rev it is 0.
        r.edit_context = Json::object();
        r.edit_context["sid"] = data_.contains("sid") ? data_["sid"] : Json();
        r.edit_context["doc"] = docId;
        r.edit_context["base_rev"] = docRev.is_null() ? Json(0) : docRev;
        r.edit_context["shared"] = false;
    }
    r.remote_busy = data_.contains("busy") ? data_["busy"] : Json();
    return r;
}

}  // namespace talvenor
