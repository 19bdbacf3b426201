// Reader of the writer's native session file (<project>/.talvenor/native/session.json).
// The file is untrusted: every read is bounded and validated as a whole, and a
// failed read keeps the last good data so the window never shows a half-valid state.
#pragma once

#include <cstdint>

#include <QString>

#include "base/json.h"
#include "store/session_error.h"

namespace talvenor {

inline constexpr std::int64_t kSessionJsonLimit = 8 * 1024 * 1024;
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991LL;  // 2^53 - 1

// Bounded JSON reader for session-like files: regular file reached without a
// final link, at most `limit` bytes, UTF-8 JSON, an object.
Json read_json(const QString& path, std::int64_t limit = kSessionJsonLimit);

// Validates parsed session content; throws SessionError with the message of
// the first rule that fails.
void validate_session(const Json& data);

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

private:
    QString root_;
    QString path_;
    Json data_ = Json::object();
};

}  // namespace talvenor
