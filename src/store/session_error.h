// The error type of session reading, staging and file safety: an invalid-value
// error that carries a catalogue message, so it shows in the current language.
#pragma once

#include <stdexcept>

#include "shell/i18n.h"

namespace talvenor {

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
