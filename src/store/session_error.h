// The error type of session reading, staging and file safety: an invalid-value
// error that carries a catalogue message, so it shows in the current language.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shell/i18n.h"

namespace talvenor {

// The text of a project folder that is not there, as the system words it; it
// travels as raw detail inside the subsystem's own error.
inline LocalizedText missing_folder(const QString& folder) {
    return LocalizedText::plain(folder + QStringLiteral(": ") +
                                QString::fromLocal8Bit(std::strerror(ENOENT)));
}

class SessionError : public std::invalid_argument {
  public:
    explicit SessionError(const LocalizedText& message)
        : std::invalid_argument(message.text().toStdString()), message_(message) {}
    explicit SessionError(const QString& source) : SessionError(tr(source)) {}
    const LocalizedText& message() const { return message_; }

  private:
    LocalizedText message_;
};

}  // namespace talvenor
