/*
 * Builds a recording on disk for the loader to read. The constructor fills a valid manifest in
 * memory, the add functions append events and prompts to it and write snapshot images at once, and
 * the manifest itself reaches the disk only through write(), write_raw() or load(). Tests can
 * change the public manifest at any point before that.
 */
#include "recording_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include "base/sha256.h"
#include "recording/files/recording_files.h"

namespace talvenor::testing {

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage solid_image(int w, int h, const QColor& colour) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

RecordingFixture::RecordingFixture() {
    QDir().mkpath(folder() + "/media");
    manifest = Json::object();
    manifest["kind"] = "talvenor.recording";
    manifest["v"] = 1;
    manifest["clock"] = "monotonic-session";
    manifest["status"] = "stopped";
    manifest["recording_id"] = "rec-1";
    manifest["sid"] = "sid-1";
    manifest["doc"] = "doc-1";
    manifest["canvas"] = Json::array({64, 48});
    manifest["duration_ms"] = 10000;
    manifest["frame_policy"] = "committed-full-canvas";
    manifest["capture_max_side"] = 2048;
    manifest["started_at"] = "2024-05-01T10:00:00Z";
    manifest["stopped_at"] = "2024-05-01T10:00:10+00:00";
    manifest["source_seq_start"] = 0;
    manifest["source_seq_end"] = 10;
    manifest["events"] = Json::array();
    manifest["prompts"] = Json::array();
}

Json RecordingFixture::add_snapshot(const QImage& image) {
    const QByteArray bytes = png_bytes(image);
    const std::string sha = sha256_hex(bytes);
    QFile file(folder() + "/media/" + QString::fromStdString(sha) + ".png");
    // The file is named by the hash of its bytes, so equal images share one file and it is written
    // only once.
    if (!file.exists() && file.open(QIODevice::WriteOnly)) file.write(bytes);
    Json record = Json::object();
    record["sha256"] = sha;
    record["path"] = "media/" + sha + ".png";
    record["effective_ms"] = 0;
    record["commit_elapsed_ms"] = 0;
    record["bytes"] = bytes.size();
    record["w"] = image.width();
    record["h"] = image.height();
    return record;
}

// On an empty list the event gets seq 1 and rev 0, and both grow by one per event. The returned
// reference points into the events array, so it must not be used after another event is added.
Json& RecordingFixture::add_event(const QString& type, std::int64_t elapsed_ms, const Json& frame) {
    Json& events = manifest["events"];
    Json event = Json::object();
    event["seq"] = events.size() + 1;
    event["elapsed_ms"] = elapsed_ms;
    event["type"] = type.toStdString();
    event["doc"] = "doc-1";
    event["rev"] = events.size();
    event["actor"] = "human";
    event["wall_time"] = "2024-05-01T10:00:01Z";
    if (!frame.is_null()) event["frame"] = frame;
    events.push_back(event);
    return events.back();
}

Json RecordingFixture::add_frame(std::int64_t elapsed_ms, const QColor& colour,
                                 std::int64_t effective_ms, int w, int h) {
    Json frame = add_snapshot(solid_image(w, h, colour));
    // A negative value means the same time as the event: elapsed 500 alone gives 500, while
    // elapsed 500 with effective 200 keeps 200.
    const std::int64_t effective = effective_ms < 0 ? elapsed_ms : effective_ms;
    frame["effective_ms"] = effective;
    frame["commit_elapsed_ms"] = effective;
    // The first event of a recording becomes its baseline; frames after any earlier event are
    // plain ones.
    add_event(manifest["events"].empty() ? "baseline" : "frame", elapsed_ms, frame);
    return frame;
}

void RecordingFixture::add_prompt(const QString& id, const QString& text, std::int64_t elapsed_ms,
                                  const QString& source) {
    Json& event = add_event("prompt", elapsed_ms);
    event["prompt_id"] = id.toStdString();
    event["client_id"] = "client-1";
    Json prompt = Json::object();
    prompt["prompt_id"] = id.toStdString();
    prompt["text"] = text.toStdString();
    prompt["source"] = source.toStdString();
    prompt["actor"] = "human";
    prompt["elapsed_ms"] = elapsed_ms;
    prompt["client_id"] = "client-1";
    prompt["wall_time"] = "2024-05-01T10:00:01Z";
    manifest["prompts"].push_back(prompt);
}

void RecordingFixture::write() const {
    write_raw(QByteArray::fromStdString(dump_pretty(manifest)));
}

void RecordingFixture::write_raw(const QByteArray& bytes) const {
    // Removing first means a link that a test placed here is replaced, not written through.
    QFile::remove(manifest_path());
    QFile file(manifest_path());
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

RecordingPtr RecordingFixture::load() const {
    // Writes the manifest from memory first, so bytes stored earlier with write_raw() are
    // overwritten.
    write();
    return load_recording(root(), relative_folder() + "/manifest.json");
}

// Only RecordingError is turned into text; other exceptions pass through and fail the test.
QString recording_error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const RecordingError& e) {
        return e.text();
    }
    return {};
}

}  // namespace talvenor::testing
