// The remembered FFmpeg location: a small "encoder.json" in the user's
// configuration folder, and the TALVENOR_FFMPEG environment variable as the
// single channel through which the current choice reaches the export.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace talvenor {

class EncoderSettingError : public std::runtime_error {
  public:
    enum class Kind { InvalidValue, Io };
    EncoderSettingError(Kind kind, const std::string& text)
        : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString text() const { return QString::fromUtf8(what()); }

  private:
    Kind kind_;
};

// Called once at start-up, after the Qt application object exists. With an
// override (the --ffmpeg value) that path, which must exist, becomes the
// choice for this run; otherwise an existing TALVENOR_FFMPEG is kept, else the
// remembered file is read (any problem with it is ignored). `directory` is the
// settings folder; without it Qt's application configuration folder is used.
// Throws EncoderSettingError (Io) only for an override that does not exist.
void initialize_encoder(const std::optional<QString>& override_path = std::nullopt,
                        const std::optional<QString>& directory = std::nullopt);

// Remembers a validated executable and makes it the current choice at once.
// Throws EncoderSettingError with a displayable English text.
void remember_encoder(const QString& path);

// The settings file in use (fixed by initialize_encoder, else the default).
QString encoder_setting_file();

}  // namespace talvenor
