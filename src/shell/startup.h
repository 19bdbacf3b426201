// Start-up: the command line, the launch steps before the first window, and
// keeping the user's later language and theme choices in the preferences file
// (a launch override is never written there).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "shell/i18n.h"
#include "shell/preferences.h"

namespace talvenor {

struct LaunchOptions {
    std::optional<QString> session;
    std::optional<QString> project;
    std::optional<QString> engine;
    std::optional<QString> ffmpeg;
    std::optional<QString> verify_package;
    std::optional<QString> language;
    std::optional<QString> theme;
    std::optional<QString> preferences_file;
    QStringList paths;
};

struct ParseOutcome {
    std::optional<LaunchOptions> options;  // set when the launch goes on
    int exit_code = 0;  // otherwise: 0 for --help/--version, 2 for a refused line
    QString output;     // text for standard output (help)
    QString error;      // text for standard error (usage + reason)
};

inline constexpr int kUsageExitCode = 2;

// Parses arguments (argv[0] first). Never exits the process itself.
ParseOutcome parse_command_line(const QStringList& arguments);

// The program description and help text.
QString program_description();
QString usage_text();

// Remembers the preferences record loaded at start-up and persists later
// changes one field at a time. A failed save keeps the change on screen and
// the previous record in memory, and reports a message for the active page.
class AppearanceKeeper {
  public:
    AppearanceKeeper(PreferenceStore store, Preferences loaded);

    const Preferences& remembered() const { return remembered_; }
    const PreferenceStore& store() const { return store_; }

    // Applies the language (set_language) then saves. Returns the message to
    // show when saving failed.
    std::optional<LocalizedText> change_language(const QString& locale);
    // Applies the theme to the application then saves.
    std::optional<LocalizedText> change_theme(const QString& theme);

  private:
    std::optional<LocalizedText> persist(const Preferences& next);

    PreferenceStore store_;
    Preferences remembered_;
};

// Application identity, set before anything reads a standard location.
void set_application_identity();

}  // namespace talvenor
