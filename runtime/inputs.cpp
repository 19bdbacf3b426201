/*
 * Keeps a library of input images in the head's "image_inputs" and cuts from it the regions that
 * form the context for one agent. import_image checks and decodes an image and stages it with a
 * preview under its content hash; select_context reads those stored originals back and stages PNG
 * crops. An agent has to be registered as a client before a context can name it. Once
 * set_svg_drawing has named a program, SVG is drawn by a child process, whose side of the pipe is
 * run_svg_drawing_child.
 */
#include "inputs.h"

#include <signal.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/sha256.h"
#include "base/uuid.h"
#include "kinds/staged_input.h"
#include "pixel_render.h"
#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

constexpr qint64 kMaxImageBytes = 32 * 1024 * 1024;
constexpr int kMaxImageSide = 8192;
// Applies together with the side limit: 8192 × 1953 is 15,998,976 pixels and passes, 8192 × 1954
// is 16,007,168 and does not.
constexpr qint64 kMaxImageArea = 16000000;
constexpr int kMaxPreviewSide = 1024;
constexpr std::size_t kMaxContextItems = 8;

Json fresh_inputs() {
    return Json{{"assets", Json::array()},
                {"context_rev", 0},
                {"stale", false},
                {"clients", Json::array()},
                {"deliveries", Json::array()},
                {"context", nullptr}};
}

// Creates the section on first use and replaces a value that is not an object. The reference
// points into head, so changes through it are changes to head.
Json& inputs(Json& head) {
    if (!head["image_inputs"].is_object()) head["image_inputs"] = fresh_inputs();
    return head["image_inputs"];
}

// The SVG renderer loads the files an element names by href (an <image> of
// /home/…/secret.png, or a relative name resolved against the writer's
// working folder). Nothing outside the project may be read, so an SVG input
// may name only parts of itself ("#id") and data: URLs; one it cannot read
// whole is not rendered either.
void require_self_contained_svg(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(false);  // as the renderer reads it: prefixes need no declaration
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            const QStringView name = a.qualifiedName();
            // With namespace processing off, a prefixed attribute arrives under its whole name,
            // such as "xlink:href", so any prefix is matched by the ending.
            if (name != u"href" && !name.endsWith(u":href")) continue;
            const QStringView target = a.value().trimmed();
            // An empty href passes neither test and is refused too.
            if (target.startsWith(u'#') || target.startsWith(u"data:", Qt::CaseInsensitive))
                continue;
            throw ToolError("invalid_image",
                            "An SVG input may refer only to its own parts and data: URLs; its <" +
                                xml.qualifiedName().toString().toStdString() + "> names " +
                                cut_code_points(target.toString().toStdString(), 200) + ".");
        }
    }
    // The reader also stops at the first error, so references after that point were never looked
    // at; accepting the input here would skip them.
    if (xml.hasError())
        throw ToolError("invalid_image", "The SVG input is not well-formed XML: " +
                                             xml.errorString().toStdString() + ".");
}

// Shared by the whole process. While the program is empty, decode draws SVG itself, without a time
// limit.
QString svg_program;
int svg_timeout_ms = 0;

// Refuses an image by its declared size before any pixels are decoded, returning a null image. A
// format that declares no size goes on to the read, where the allocation limit set by the callers
// still bounds it.
QImage read_image(QImageReader& reader) {
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
                           qint64(size.width()) * size.height() > kMaxImageArea))
        return {};
    return reader.read();
}

// Drawing in another process lets a slow SVG be stopped at a deadline. The answer is a line "width
// height" followed by width × height × 4 bytes of ARGB32 rows. A malformed answer or a failed
// child gives a null image; a child that cannot start or runs too long throws.
QImage draw_svg_in_child(const QByteArray& bytes) {
    QProcess child;
    child.setProgram(svg_program);
    child.setArguments({QStringLiteral("draw-svg")});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(5000))
        throw ToolError("store_error", "The writer cannot start drawing the SVG input.");
    child.write(bytes);
    // The child reads its input to the end, so without this close it would wait for more bytes
    // until the timeout.
    child.closeWriteChannel();
    // QProcess collects the child's output during this wait, so a picture larger than the pipe's
    // buffer does not block the child.
    if (!child.waitForFinished(svg_timeout_ms)) {
        child.kill();
        // Waits for the killed process to end before the QProcess is destroyed.
        child.waitForFinished(5000);
        throw ToolError("invalid_image", "The SVG input takes more than " +
                                             std::to_string(svg_timeout_ms / 1000) +
                                             " seconds to draw; simplify it or send it as PNG.");
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return {};
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype newline = out.indexOf('\n');
    // The longest valid header is "8192 8192", nine characters, so a distant newline belongs to
    // something else.
    if (newline < 0 || newline > 32) return {};
    const QList<QByteArray> dims = out.left(newline).split(' ');
    if (dims.size() != 2) return {};
    bool okW = false, okH = false;
    const int w = dims[0].toInt(&okW), h = dims[1].toInt(&okH);
    // The copy below relies on this exact length: "2 3" must be followed by 24 bytes, no more and
    // no fewer. The area is computed in 64 bits.
    if (!okW || !okH || w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
        qint64(w) * h > kMaxImageArea || out.size() - newline - 1 != qint64(w) * h * 4)
        return {};
    // The format must stay the one the child converts to, as the rows are copied byte for byte.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), out.constData() + newline + 1 + qint64(y) * w * 4,
                    std::size_t(w) * 4);
    return image;
}

// Reports the detected format in lower case even when the returned image is null, so the caller
// can test both.
QImage decode(const QByteArray& bytes, QByteArray* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in MiB: 16,000,000 pixels of 4 bytes are 61.04 MiB, cut to 61 and raised to 62
    // so that the largest permitted image still fits.
    reader.setAllocationLimit(int(kMaxImageArea * 4 / (1024 * 1024)) + 1);
    *format = reader.format().toLower();
    // Compressed SVG is not an input format; it is never rendered to find out.
    if (*format == "svgz") return {};
    if (*format == "svg") {
        // Must come before both ways of drawing, because the child does not repeat this check.
        require_self_contained_svg(bytes);
        if (!svg_program.isEmpty()) return draw_svg_in_child(bytes);
    }
    return read_image(reader);
}

// A PNG no larger than maxSide on its longer side.
QImage fit(const QImage& image, int maxSide) {
    // Small images are returned as they are, never enlarged. With maxSide 1024, 4000 × 1000
    // becomes 1024 × 256.
    if (image.width() <= maxSide && image.height() <= maxSide) return image;
    return image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The width and height are those of the PNG that ref names, after scaling, not of the original.
Json preview_ref(const FileRef& ref, const QImage& image) {
    Json r = ref.to_json();
    r["mime"] = "image/png";
    r["w"] = image.width();
    r["h"] = image.height();
    return r;
}

// Throws for a missing, non-string, empty, overlong or forbidden text, so callers can use the
// result directly. The limit counts code points, not bytes.
std::string text_member(const Json& object, const char* name, std::size_t maxCodePoints) {
    const Json* v = member(object, name);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty() ||
        code_point_length(v->get_ref<const std::string&>()) > maxCodePoints ||
        has_forbidden_characters(v->get_ref<const std::string&>()))
        throw ToolError("invalid_arguments", std::string(name) + " must be text of 1 to " +
                                                 std::to_string(maxCodePoints) + " characters.");
    return v->get<std::string>();
}

}  // namespace

// Works on a copy, so reading never changes head. Staleness is worked out afresh here: the context
// is stale when the session id or document id differs from the one it was selected under. A
// context chosen with no document holds null and turns stale once a document exists. A new
// revision of the same document does not make it stale.
Json image_inputs_of(const Json& head) {
    const Json* stored = member(head, "image_inputs");
    Json out = stored && stored->is_object() ? *stored : fresh_inputs();
    const Json& context = out["context"];
    const bool hasDoc = head["doc"].is_object() && !head["doc"].empty();
    out["stale"] =
        context.is_object() && (context["sid"] != head["sid"] ||
                                context["doc"] != (hasDoc ? head["doc"]["id"] : Json(nullptr)));
    return out;
}

// The timeout covers drawing only; starting the child has its own limit of 5 seconds.
void set_svg_drawing(const QString& program, int timeoutMs) {
    svg_program = program;
    svg_timeout_ms = timeoutMs;
}

// The result is meant as the exit code: 0 after a complete picture, 1 after any failure, which
// draw_svg_in_child turns into a null image.
int run_svg_drawing_child() {
    // A pipe gives its bytes in pieces: read to the end, or past the limit.
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        // A signal interrupted the read before any bytes arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        bytes.append(chunk, n);
        if (bytes.size() > kMaxImageBytes) return 1;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setAllocationLimit(int(kMaxImageArea * 4 / (1024 * 1024)) + 1);
    const QImage image = read_image(reader).convertToFormat(QImage::Format_ARGB32);
    // Covers a failed read as well, since converting a null image gives a null image.
    if (image.isNull()) return 1;
    const QByteArray head =
        QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + '\n';
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly) || out.write(head) != head.size()) return 1;
    for (int y = 0; y < image.height(); ++y) {
        const qint64 row = qint64(image.width()) * 4;
        if (out.write(reinterpret_cast<const char*>(image.constScanLine(y)), row) != row) return 1;
    }
    // Buffered bytes may fail to go out only at this point, so the flush decides the exit code.
    return out.flush() ? 0 : 1;
}

// Returns false when this actor and id are already listed. A new client goes to the end, and the
// oldest entries are dropped once the list exceeds its limit.
bool register_input_client(Json& head, const std::string& actor, const std::string& clientId) {
    Json& clients = inputs(head)["clients"];
    for (const Json& c : clients)
        if (c["client_id"] == clientId && c["actor"] == actor) return false;
    clients.push_back(Json{{"actor", actor}, {"client_id", cut_code_points(clientId, 200)}});
    while (clients.size() > kMaxInputClients) clients.erase(0);
    return true;
}

namespace {

// Signal 0 tests for a process without sending anything; EPERM means it exists but may not be
// signalled. Zero and negative numbers would address process groups, hence the first test.
bool process_alive(long long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

// Rebuilds the connections of every client: pid is first taken out wherever it stands, then added
// to the matching client if connected is true. Repeating a call therefore adds no duplicate, and
// connected false only removes. A client that was not registered before gets no connection, as
// none is created here.
void mark_connection(Json& head, const std::string& actor, const std::string& clientId,
                     long long pid, bool connected, const Json& facts) {
    Json& clients = inputs(head)["clients"];
    for (Json& c : clients) {
        // Connections of processes that ended without saying so are dropped.
        Json alive = Json::array();
        for (const Json& k : c.value("connections", Json::array()))
            if (k.is_object() && k.contains("pid") && k["pid"].is_number_integer() &&
                k["pid"].get<long long>() != pid && process_alive(k["pid"].get<long long>()))
                alive.push_back(k);
        if (connected && c["client_id"] == clientId && c["actor"] == actor) {
            Json k = facts;
            k["pid"] = pid;
            alive.push_back(std::move(k));
        }
        // A client without connections has no such key, rather than an empty list.
        if (alive.empty())
            c.erase("connections");
        else
            c["connections"] = std::move(alive);
    }
}

// Images are identified by their content: importing the same bytes again, even under another name,
// returns the existing asset with its first name and stages nothing.
Json import_image(Json& head, const ProjectStore& store, StagedArtifacts& staged,
                  const Json& args) {
    const std::string src = text_member(args, "src", 4096);
    std::string name = file_name_of(src);
    if (const Json* n = member(args, "name"); n && !n->is_null())
        name = cut_code_points(text_member(args, "name", 512), 512);
    // One byte beyond the limit is asked for, so that a file that is too large shows by its
    // length.
    const QByteArray bytes = read_staged(store, src, kMaxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        throw ToolError("invalid_image", "An input image holds 1 byte to 32 MiB.");
    QByteArray format;
    const QImage image = decode(bytes, &format);
    // The extension becomes part of the stored file's name, and select_context works it out again
    // from the MIME type, so a new format has to be added in both places.
    static const std::map<QByteArray, std::pair<const char*, const char*>> kinds{
        {"png", {"image/png", "png"}},
        {"jpeg", {"image/jpeg", "jpg"}},
        {"jpg", {"image/jpeg", "jpg"}},
        {"webp", {"image/webp", "webp"}},
        {"svg", {"image/svg+xml", "svg"}}};
    const auto kind = kinds.find(format);
    if (image.isNull() || kind == kinds.end())
        throw ToolError("invalid_image",
                        "The input is not a PNG, JPEG, WebP or SVG image of at most 8192 × 8192 "
                        "and 16 million pixels.",
                        Json{{"src", src}});
    // Catches an image whose reader could not tell its size before decoding.
    if (qint64(image.width()) * image.height() > kMaxImageArea)
        throw ToolError("invalid_image", "The image has more than 16 million pixels.");
    const std::string sha = sha256_hex(bytes);
    Json& lib = inputs(head);
    for (const Json& a : lib["assets"])
        if (a["sha256"] == sha) return Json{{"ok", true}, {"asset", a}, {"already_imported", true}};
    // Checked after the search for duplicates, so a full library still answers for images it
    // already holds.
    if (lib["assets"].size() >= kMaxInputAssets)
        throw ToolError("input_limit", "The input library holds 256 images; remove one first.");
    const std::string base = ".talvenor/inputs/" + sha;
    staged.add(base + "." + kind->second.second, bytes);
    const QImage preview = fit(image.convertToFormat(QImage::Format_RGBA8888), kMaxPreviewSide);
    const FileRef previewRef = staged.add(base + ".preview.png", encode_png(preview));
    // The id comes from the first 24 hex digits of the hash, so the same bytes get the same id
    // again. The width and height are those of the full image, and regions are later measured
    // against them.
    Json asset{{"asset_id", "img-" + sha.substr(0, 24)},
               {"name", name},
               {"mime", kind->second.first},
               {"bytes", bytes.size()},
               {"sha256", sha},
               {"w", image.width()},
               {"h", image.height()},
               {"preview", preview_ref(previewRef, preview)}};
    lib["assets"].push_back(asset);
    return Json{{"ok", true}, {"asset", asset}};
}

// Replaces the context only if the caller names the current revision: at revision 4 a call with 4
// succeeds and leaves 5, and a second call with 4 is refused. The context and its revision are
// assigned last, so a call that throws leaves the earlier selection in place.
Json select_context(Json& head, const ProjectStore& store, StagedArtifacts& staged,
                    const Json& args) {
    Json& lib = inputs(head);
    const Json* base = member(args, "base_context_rev");
    if (!base || !strict_int64(*base) || *base != lib["context_rev"])
        throw ToolError("context_conflict",
                        "The AI context changed since this selection was begun.",
                        Json{{"context_rev", lib["context_rev"]}});
    const Json* items = member(args, "items");
    if (!items || !items->is_array() || items->size() > kMaxContextItems)
        throw ToolError("invalid_arguments", "items must be a list of at most 8 regions.");
    const long long rev = lib["context_rev"].get<long long>() + 1;
    // An empty list clears the context. It needs no target or modality, but it still raises the
    // revision, so selections begun earlier conflict.
    if (items->empty()) {
        lib["context"] = nullptr;
        lib["context_rev"] = rev;
        return Json{{"ok", true}, {"context", nullptr}, {"context_rev", rev}};
    }
    const std::string modality = text_member(args, "modality", 16);
    if (modality != "text" && modality != "image")
        throw ToolError("invalid_arguments", "modality must be text or image.");
    const Json* target = member(args, "target");
    if (!target || !target->is_object())
        throw ToolError("invalid_arguments", "target {client, model, client_id} is needed.");
    const std::string clientId = text_member(*target, "client_id", 200);
    bool listed = false;
    // The actor must be "agent" too; another kind of client with the same id does not count.
    for (const Json& c : lib["clients"])
        listed = listed || (c["client_id"] == clientId && c["actor"] == "agent");
    if (!listed)
        throw ToolError("context_target_unavailable",
                        "The target is not a connected agent of this project.",
                        Json{{"client_id", clientId}});
    const Json targetJson{{"client", text_member(*target, "client", 160)},
                          {"model", text_member(*target, "model", 160)},
                          {"client_id", clientId}};
    const Json* maxSideArg = member(args, "max_side");
    // A missing max_side means 1024, while one that is present but not an integer leaves this
    // empty and is refused below.
    const auto maxSide = maxSideArg ? strict_int64(*maxSideArg) : std::optional<std::int64_t>(1024);
    if (!maxSide || *maxSide < 16 || *maxSide > 1024)
        throw ToolError("invalid_arguments", "max_side must be an integer from 16 to 1024.");
    Json chosen = Json::array();
    std::set<std::string> seen;
    for (const Json& item : *items) {
        const Json* id = member(item, "asset_id");
        const Json* asset = nullptr;
        for (const Json& a : lib["assets"])
            if (id && a["asset_id"] == *id) asset = &a;
        // asset is set only when id exists and matched, so id may be used after the first test.
        // The insert fails for an image already named in this call.
        if (!asset || !seen.insert(id->get<std::string>()).second)
            throw ToolError("invalid_arguments",
                            "Each item names a different image of the library.");
        const Json* region = member(item, "region");
        std::array<std::int64_t, 4> r{};
        bool ok = region && region->is_array() && region->size() == 4;
        for (std::size_t i = 0; ok && i < 4; ++i) {
            const auto v = strict_int64((*region)[i]);
            ok = bool(v);
            if (v) r[i] = *v;
        }
        const std::int64_t w = (*asset)["w"].get<std::int64_t>(),
                           h = (*asset)["h"].get<std::int64_t>();
        // The upper edges are exclusive: in a 100 × 80 image [0, 0, 100, 80] is the whole picture,
        // [10, 20, 40, 60] is 30 × 40 pixels, and [10, 10, 10, 20] is refused as empty.
        if (!ok || r[0] < 0 || r[1] < 0 || r[0] >= r[2] || r[1] >= r[3] || r[2] > w || r[3] > h)
            throw ToolError(
                "invalid_arguments",
                "region is [x0, y0, x1, y1] inside the image with x0 < x1 and y0 < y1.");
        const std::string ext = (*asset)["mime"] == "image/jpeg"      ? "jpg"
                                : (*asset)["mime"] == "image/webp"    ? "webp"
                                : (*asset)["mime"] == "image/svg+xml" ? "svg"
                                                                      : "png";
        const std::string sha = (*asset)["sha256"].get<std::string>();
        const QByteArray bytes =
            store.read_relative(".talvenor/inputs/" + sha + "." + ext, kMaxImageBytes);
        QByteArray format;
        const QImage image = decode(bytes, &format);
        // The bytes are hashed again because the region was checked against the recorded size,
        // which holds only for the recorded content.
        if (sha256_hex(bytes) != sha || image.isNull())
            throw ToolError("store_damaged", "The stored image " + id->get<std::string>() +
                                                 " does not match its record.");
        // Cropping comes before scaling, so the size limit is spent on the region alone: a 2000 ×
        // 500 region with max_side 1000 becomes 1000 × 250.
        const QImage part = fit(image.copy(int(r[0]), int(r[1]), int(r[2] - r[0]), int(r[3] - r[1]))
                                    .convertToFormat(QImage::Format_RGBA8888),
                                int(*maxSide));
        const QByteArray png = encode_png(part);
        // Named by the hash of the PNG, so equal crops share one path.
        const FileRef ref =
            staged.add(".talvenor/inputs/derivatives/" + sha256_hex(png) + ".png", png);
        chosen.push_back(Json{{"asset_id", *id},
                              {"region", Json::array({r[0], r[1], r[2], r[3]})},
                              {"derivative", preview_ref(ref, part)},
                              {"recipe", Json{{"max_side", *maxSide}}}});
    }
    const bool hasDoc = head["doc"].is_object() && !head["doc"].empty();
    // sid and doc are what image_inputs_of later compares to tell whether this context is stale;
    // base_rev is recorded but not compared there.
    lib["context"] = Json{{"context_id", new_uuid4().toStdString()},
                          {"modality", modality},
                          {"target", targetJson},
                          {"sid", head["sid"]},
                          {"doc", hasDoc ? head["doc"]["id"] : Json(nullptr)},
                          {"base_rev", hasDoc ? head["doc"]["rev"] : Json(0)},
                          {"max_side", *maxSide},
                          {"items", chosen}};
    lib["context_rev"] = rev;
    return Json{{"ok", true}, {"context", lib["context"]}, {"context_rev", rev}};
}

}  // namespace talvenor::core
