// A change-session recording read from its manifest and snapshot files into
// an immutable, verified model: which canvas snapshot, prompts and write-gate
// markers were visible at any moment, and bounded, thread-safe snapshot decoding.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/json_rules.h"
#include "recording/recording_error.h"

namespace talvenor {

inline constexpr std::int64_t MAX_MANIFEST_BYTES = 16777216;
inline constexpr std::int64_t MAX_IMAGE_BYTES = 33554432;
inline constexpr std::int64_t MAX_DURATION_MS = 86400000;
inline constexpr int kRecordingMaxEvents = 100000;
inline constexpr int kRecordingMaxPrompts = 10000;
inline constexpr int kImageCacheMaxImages = 8;
inline constexpr std::int64_t kImageCacheMaxBytes = 134217728;

struct Frame {
    std::int64_t elapsed_ms = 0;  // shown from this moment (the commit's time)
    std::int64_t ready_ms = 0;    // when the writer had the snapshot
    QString path;                 // absolute
    QString sha256;
    std::int64_t bytes = 0;
    int w = 0;
    int h = 0;
    std::int64_t seq = 0;
    std::int64_t rev = 0;
};

struct Prompt {
    QString prompt_id;
    QString text;
    QString source;
    QString actor;
    QString client_id;
    std::int64_t elapsed_ms = 0;
    QString wall_time;
    QString client;
    QString model;
};

struct PausedAt {
    std::optional<QString> doc;  // nullopt: JSON null
    std::int64_t rev = 0;
};

struct HumanChangeItem {
    std::int64_t rev = 0;
    QString summary;
};

struct HumanChanges {
    std::int64_t from_rev = 0;
    std::int64_t to_rev = 0;
    std::int64_t total = 0;
    bool truncated = false;
    std::vector<HumanChangeItem> items;
};

struct ControlMarker {
    std::int64_t elapsed_ms = 0;
    std::int64_t seq = 0;
    std::int64_t rev = 0;
    QString actor;
    QString client_id;
    QString phase;
    QString state;
    std::int64_t epoch = 0;
    QString scope;
    QString inference_control;
    std::optional<PausedAt> paused_at;
    std::optional<QString> resume_text;
    std::optional<HumanChanges> human_changes;
};

// What was visible at one source time. The views point into the Recording
// that made the sample and stay valid as long as it lives.
struct Sample {
    double source_ms = 0;
    const Frame* frame = nullptr;
    std::span<const Prompt> prompts;
    std::span<const Prompt> recent_prompts;  // the last three of prompts
    const ControlMarker* control = nullptr;
    std::span<const ControlMarker> controls;
};

class Recording;
using RecordingPtr = std::shared_ptr<const Recording>;

class Recording {
  public:
    QString root;       // resolved project root
    QString path;       // the manifest
    QString directory;  // the manifest's folder
    QString recording_id;
    QString sid;
    QString doc;
    QSize canvas;  // width and height of the document canvas
    QString status;
    std::int64_t duration_ms = 0;
    std::vector<Frame> frames;  // by (elapsed_ms, seq)
    std::vector<Prompt> prompts;
    QString manifest_sha256;
    QString frame_policy;
    QString source_mode;
    std::vector<ControlMarker> controls;
    // Reads the manifest or a snapshot by its path, at most maximum bytes.
    // The loader supplies it, so the model never opens a file itself.
    std::function<QByteArray(const QString& path, std::int64_t maximum)> read;

    Sample sample(double source_ms) const;
    // The snapshot decoded as RGBA8888. Callable from any thread.
    QImage image(const Frame& frame) const;
    // Re-reads the manifest and every snapshot; throws if anything changed.
    void verify() const;

    // Cache introspection for diagnostics and tests.
    int _cached_images() const;
    std::int64_t _cached_bytes() const;

  private:
    mutable std::mutex lock_;
    // Least recently used first.
    mutable std::list<std::pair<QString, QImage>> cache_;
    mutable std::int64_t cache_bytes_ = 0;
};

// The marker's payload as an export record; resume text and human changes only
// with include_text (they are as private as prompt texts).
Json control_payload(const ControlMarker& marker, bool include_text);
// One-line label of the marker, in Korean for "ko" and English otherwise.
QString control_label(const ControlMarker& marker, const QString& locale);

}  // namespace talvenor
