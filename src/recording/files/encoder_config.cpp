/*
 * Keeps the chosen encoder path in a small JSON file and passes the current choice on through an
 * environment variable. initialize_encoder fixes which settings file is used and picks the choice
 * for this run; remember_encoder later writes to that same file and updates the variable. The
 * settings path is shared state behind a mutex, while the file is read and written outside that
 * lock.
 */
#include "recording/files/encoder_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <mutex>

#include "base/json.h"
#include "base/paths.h"
#include "base/safe_file.h"

namespace talvenor {

namespace {

constexpr qint64 kSettingLimit = 4096;

std::mutex& setting_lock() {
    static std::mutex m;
    return m;
}
std::optional<QString>& setting_path() {
    static std::optional<QString> path;
    return path;
}

QString default_setting_file() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/encoder.json");
}

// "~" expanded and fully resolved; empty when nothing exists there.
QString strict_resolve(const QString& path) {
    // canonicalFilePath follows symbolic links and returns an empty string for a missing target,
    // which callers use as their existence test.
    return QFileInfo(lexical_absolute(expand_home(path))).canonicalFilePath();
}

// Accepts only version 1 with an absolute path that is a regular file right now, so an encoder
// removed since it was saved is ignored.
std::optional<QString> remembered_path(const QString& file) {
    try {
        const Json setting = parse_json(read_regular_limited(file, kSettingLimit));
        const Json* version = member(setting, "version");
        const Json* path = member(setting, "path");
        if (!version || strict_int64(*version) != 1 || !path || !path->is_string())
            return std::nullopt;
        const QString chosen = to_qstring(*path);
        if (!QDir::isAbsolutePath(chosen) || !QFileInfo(chosen).isFile()) return std::nullopt;
        return chosen;
    } catch (const std::exception&) {
        return std::nullopt;  // a missing or damaged setting only means no remembered encoder
    }
}

}  // namespace

QString encoder_setting_file() {
    std::lock_guard<std::mutex> g(setting_lock());
    return setting_path().value_or(default_setting_file());
}

void initialize_encoder(const std::optional<QString>& override_path,
                        const std::optional<QString>& directory) {
    const QString file =
        directory && !directory->isEmpty()
            ? lexical_absolute(expand_home(*directory)) + QStringLiteral("/encoder.json")
            : default_setting_file();
    {
        // The path is stored before the override is handled, so remember_encoder uses the right
        // folder even when this run's choice came from an override or the environment.
        std::lock_guard<std::mutex> g(setting_lock());
        setting_path() = file;
    }
    if (override_path) {
        const QString resolved = strict_resolve(*override_path);
        if (resolved.isEmpty())
            throw EncoderSettingError(
                EncoderSettingError::Kind::Io,
                "FFmpeg path does not exist: " + override_path->toStdString());
        // An override applies to this process and its children only; it is not written to the
        // settings file.
        qputenv("TALVENOR_FFMPEG", QFile::encodeName(resolved));
        return;
    }
    if (!qEnvironmentVariable("TALVENOR_FFMPEG").isEmpty()) return;
    if (const auto chosen = remembered_path(file))
        qputenv("TALVENOR_FFMPEG", QFile::encodeName(*chosen));
}

void remember_encoder(const QString& path) {
    const QString resolved = strict_resolve(path);
    if (path.isEmpty() || resolved.isEmpty() || !QFileInfo(resolved).isFile())
        throw EncoderSettingError(EncoderSettingError::Kind::InvalidValue,
                                  "Choose an ordinary encoder executable");
    const QString file = encoder_setting_file();
    if (!make_owner_only_folders(QFileInfo(file).path()))
        throw EncoderSettingError(EncoderSettingError::Kind::Io,
                                  "Cannot create the configuration folder");
    // Saving replaces whatever is at this path, so a symbolic link or a special file is refused
    // first. A file that does not exist yet is fine.
    if (const auto seen = look(file); seen && (seen->symlink || !seen->regular))
        throw EncoderSettingError(EncoderSettingError::Kind::InvalidValue,
                                  "Encoder preferences must be an ordinary local file");
    Json setting = Json::object();
    setting["version"] = 1;
    setting["path"] = resolved.toStdString();
    const QByteArray content = QByteArray::fromStdString(dump_compact(setting) + "\n");
    // The same limit applies when reading, so a larger file would be saved but then ignored at the
    // next start.
    if (content.size() > kSettingLimit)
        throw EncoderSettingError(EncoderSettingError::Kind::InvalidValue,
                                  "Encoder path exceeds the local preference limit");

    QSaveFile save(file);
    // Without the fallback, QSaveFile always writes a temporary file and renames it on commit, so
    // a failed save leaves the earlier settings intact.
    save.setDirectWriteFallback(false);
    if (!save.open(QIODevice::WriteOnly))
        throw EncoderSettingError(EncoderSettingError::Kind::Io, save.errorString().toStdString());
    // Permissions are narrowed to the owner before any content is written.
    save.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (save.write(content) != content.size()) {
        const std::string error = save.errorString().toStdString();
        save.cancelWriting();
        throw EncoderSettingError(EncoderSettingError::Kind::Io, error);
    }
    if (!save.commit())
        throw EncoderSettingError(EncoderSettingError::Kind::Io, save.errorString().toStdString());
    // Set only after the commit succeeded, so a failed save does not change the current choice.
    qputenv("TALVENOR_FFMPEG", QFile::encodeName(resolved));
}

}  // namespace talvenor
