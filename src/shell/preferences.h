// The user's appearance choices (language and theme), persisted in one small
// file of the user's own. Loading never fails and never touches the file;
// saving replaces it atomically or reports why it could not.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace talvenor {

inline constexpr int MAX_PREFERENCES_BYTES = 4096;

class PreferenceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Immutable, always valid: construction refuses unsupported values.
class Preferences {
  public:
    Preferences() = default;  // "ko", "paper"
    Preferences(const QString& locale, const QString& theme);

    const QString& locale() const { return locale_; }
    const QString& theme() const { return theme_; }
    Preferences with_locale(const QString& locale) const { return Preferences(locale, theme_); }
    Preferences with_theme(const QString& theme) const { return Preferences(locale_, theme); }
    // Compact JSON followed by a line feed.
    QByteArray serialize() const;

    bool operator==(const Preferences& o) const {
        return locale_ == o.locale_ && theme_ == o.theme_;
    }

  private:
    QString locale_ = QStringLiteral("ko");
    QString theme_ = QStringLiteral("paper");
};

class PreferenceStore {
  public:
    // Default location: preferences.json in the per-application configuration folder.
    PreferenceStore();
    explicit PreferenceStore(const QString& path);

    const QString& path() const { return path_; }
    Preferences load() const;
    void save(const Preferences& preferences) const;

  private:
    QString path_;
};

Preferences load_preferences(const QString& path = {});
void save_preferences(const Preferences& preferences, const QString& path = {});

}  // namespace talvenor
