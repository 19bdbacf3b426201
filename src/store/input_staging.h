// Staging a user-picked local image into the project (in/talvenor-imports) so
// the writer can import it by a project-relative path. Every race between the
// pick, the copy and the publication is checked; nothing partial is left.
#pragma once

#include <QString>
#include <cstdint>

namespace talvenor {

inline constexpr std::int64_t kStageImageLimit = 33554432;  // 32 MiB

struct StagedImage {
    QString src;          // project-relative "in/talvenor-imports/<uuid><ext>"
    QString name;         // the picked file's name, first 160 characters
    QString staged_path;  // absolute path of the staged file
};

// Throws SessionError or an operating-system error.
StagedImage stage_image(const QString& project, const QString& selected);

}  // namespace talvenor
