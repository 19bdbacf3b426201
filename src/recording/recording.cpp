// Sampling, snapshot decoding through the bounded cache, and re-verification
// of a loaded recording.
#include "recording/recording.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <set>

#include "base/sha256.h"

namespace talvenor {

namespace {

QByteArray read_artifact(const Recording& recording, const QString& path, std::int64_t maximum) {
    // A recording without a reader can still be sampled, but its images cannot be loaded nor its
    // files verified.
    if (!recording.read) throw RecordingError("Recording has no snapshot source");
    return recording.read(path, maximum);
}

}  // namespace

// Finds what is current at a source time by binary search, so frames, prompts and controls must
// each be sorted by elapsed_ms. The result points into this recording and must not outlive it or a
// change to those lists.
Sample Recording::sample(double source_ms) const {
    // Clamping would let NaN through, and the searches below would then give a meaningless result.
    if (!std::isfinite(source_ms)) throw RecordingError("Recording time must be finite");
    const double at = std::clamp(source_ms, 0.0, static_cast<double>(duration_ms));
    Sample s;
    s.source_ms = at;
    // upper_bound gives the first frame later than the time, so the one before it is current. With
    // frames at 0, 1000 and 2000, time 1000 picks the second and 999 the first; of frames with
    // equal times the last wins.
    auto frameEnd = std::upper_bound(
        frames.begin(), frames.end(), at,
        [](double t, const Frame& f) { return t < static_cast<double>(f.elapsed_ms); });
    if (frameEnd != frames.begin()) s.frame = &*(frameEnd - 1);
    auto promptEnd = std::upper_bound(
        prompts.begin(), prompts.end(), at,
        [](double t, const Prompt& p) { return t < static_cast<double>(p.elapsed_ms); });
    s.prompts = std::span<const Prompt>(prompts.data(),
                                        static_cast<std::size_t>(promptEnd - prompts.begin()));
    // Fewer than three prompts give all of them, and the offset below cannot go under zero.
    const std::size_t recent = std::min<std::size_t>(3, s.prompts.size());
    s.recent_prompts = s.prompts.subspan(s.prompts.size() - recent);
    auto controlEnd = std::upper_bound(
        controls.begin(), controls.end(), at,
        [](double t, const ControlMarker& c) { return t < static_cast<double>(c.elapsed_ms); });
    s.controls = std::span<const ControlMarker>(
        controls.data(), static_cast<std::size_t>(controlEnd - controls.begin()));
    if (!s.controls.empty()) s.control = &s.controls.back();
    return s;
}

QImage Recording::image(const Frame& frame) const {
    // Held through reading and decoding as well, so two threads asking for the same frame do not
    // decode it twice.
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        // Keyed by content hash, so frames with identical pictures share one entry.
        if (it->first == frame.sha256) {
            cache_.splice(cache_.end(), cache_, it);  // most recently used last
            return cache_.back().second;
        }
    }
    const QByteArray bytes = read_artifact(*this, frame.path, MAX_IMAGE_BYTES);
    // Checked before decoding, so altered bytes never reach the PNG reader or the cache.
    if (bytes.size() != frame.bytes || sha256_qhex(bytes) != frame.sha256)
        throw RecordingError("Recording frame hash does not match");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(512);  // MiB; a snapshot is at most 16 million pixels
    QImage decoded = reader.read();
    if (decoded.isNull() || decoded.width() != frame.w || decoded.height() != frame.h)
        throw RecordingError("Recording frame could not be decoded at its declared size");
    // One format for all images, at four bytes a pixel: 1920 by 1080 takes 8294400 bytes in the
    // count below.
    decoded.convertTo(QImage::Format_RGBA8888);
    const std::int64_t size = decoded.sizeInBytes();
    // Evicts the least recently used first until both limits hold. An image larger than the byte
    // limit empties the cache and is still stored, alone.
    while (!cache_.empty() && (static_cast<int>(cache_.size()) >= kImageCacheMaxImages ||
                               cache_bytes_ + size > kImageCacheMaxBytes)) {
        cache_bytes_ -= cache_.front().second.sizeInBytes();
        cache_.pop_front();
    }
    cache_.emplace_back(frame.sha256, decoded);
    cache_bytes_ += size;
    return decoded;
}

// Reads the files afresh instead of using the image cache, which could hide a later change on
// disk. The first mismatch throws.
void Recording::verify() const {
    const QByteArray manifest = read_artifact(*this, path, MAX_MANIFEST_BYTES);
    if (sha256_qhex(manifest) != manifest_sha256)
        throw RecordingError("Recording manifest changed after it was loaded");
    std::set<QString> checked;
    for (const Frame& frame : frames) {
        // Frames may share a file; reading and hashing it once is enough.
        if (!checked.insert(frame.path).second) continue;  // the same file, already compared
        const QByteArray bytes = read_artifact(*this, frame.path, MAX_IMAGE_BYTES);
        if (bytes.size() != frame.bytes || sha256_qhex(bytes) != frame.sha256)
            throw RecordingError("Recording frame hash does not match");
    }
}

int Recording::_cached_images() const {
    // Another thread may be changing the cache inside image, so even reading its size takes the
    // lock.
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(cache_.size());
}

std::int64_t Recording::_cached_bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cache_bytes_;
}

}  // namespace talvenor
