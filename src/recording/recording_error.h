// Errors of the recording format, replay time map, composition and video
// export. Their texts are fixed English sentences that name the defect; the
// controller shows them as they are.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace talvenor {

class RecordingError : public std::invalid_argument {
  public:
    explicit RecordingError(const std::string& text) : std::invalid_argument(text) {}
    explicit RecordingError(const char* text) : std::invalid_argument(text) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A video export stopped because the user cancelled it; not a failure.
class ExportCancelled : public RecordingError {
  public:
    ExportCancelled() : RecordingError("Video export canceled") {}
};

}  // namespace talvenor
