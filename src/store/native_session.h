// Reader of the writer's native session file (<project>/.talvenor/native/session.json).
// The file is untrusted: every read is bounded and validated as a whole, and a
// failed read keeps the last good data so the window never shows a half-valid state.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "base/json.h"
#include "model/artifact_limits.h"
#include "model/json_rules.h"
#include "store/session_error.h"

namespace talvenor {

inline constexpr std::int64_t kSessionJsonLimit = 8 * 1024 * 1024;

// Bounded JSON reader for session-like files: regular file reached without a
// final link, at most `limit` bytes, UTF-8 JSON, an object.
Json read_json(const QString& path, std::int64_t limit = kSessionJsonLimit);

// Validates parsed session content; throws SessionError with the message of
// the first rule that fails.
void validate_session(const Json& data);

struct StateRecord;
struct ImageInputState;

inline constexpr std::int64_t kReferenceDefaultLimit = 67108864;  // previews and SVG
inline constexpr std::int64_t kReferenceDocumentLimit =
    kDocumentBytesLimit;  // scene, sources, receipts
inline constexpr std::int64_t kReferenceWavLimit =
    kAudioBytesLimit;                                            // committed mix, audio receipts
inline constexpr std::int64_t kReferencePreviewLimit = 8388608;  // image-input previews
inline constexpr std::int64_t kPreviewBudget = 33554432;         // all previews of one build
inline constexpr std::size_t kAudioIdentityCap = 128;
inline constexpr int kMaxStateItems = 2000;

class NativeSession {
  public:
    // Checks the path rules, resolves root and path, then performs the first refresh.
    explicit NativeSession(const QString& manifest);

    // Reads and validates the file; on success replaces data as a whole, on
    // failure throws and leaves the previous data untouched.
    void refresh();

    const QString& root() const { return root_; }
    const QString& path() const { return path_; }
    const Json& data() const { return data_; }
    // The AI write gate may move ai_control forward from a verified writer
    // response before the next read.
    void set_ai_control(const Json& aiControl) { data_["ai_control"] = aiControl; }

    // Verifies one file reference (confined to the project, no links, exact
    // size and SHA-256) and returns (resolved path, bytes).
    std::pair<QString, QByteArray> reference(const Json& ref,
                                             std::int64_t limit = kReferenceDefaultLimit) const;
    // Builds the complete state record for the current or a past revision.
    StateRecord state(std::optional<std::int64_t> revision = std::nullopt, bool editable = false);
    // Verified bytes of the "png" or "svg" artifact of the current or a past revision.
    QByteArray export_bytes(const QString& format,
                            std::optional<std::int64_t> revision = std::nullopt) const;
    // Image inputs with their verified previews under the shared budget.
    ImageInputState image_input_state() const;
    // Verifies one input preview reference (PNG signature, IHDR first, size).
    std::pair<QString, QByteArray> input_reference(const Json& ref) const;

    std::size_t verified_audio_count() const { return audio_identities_.size(); }

  private:
    using AudioIdentity = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t,
                                     std::int64_t, std::int64_t, std::int64_t>;
    const Json* select_revision(std::int64_t revision) const;
    void verify_audio_asset(const std::string& path, std::int64_t bytes, const std::string& sha256);
    std::set<AudioIdentity> audio_identities_;

    QString root_;
    QString path_;
    Json data_ = Json::object();
};

}  // namespace talvenor
