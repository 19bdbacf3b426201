/*
 * Reads and writes the language and theme record as one line of JSON. Loading narrows step by
 * step, from the file's kind and size through a bounded read to the version and then the single
 * fields, and falls back to defaults. Saving checks everything it can before writing, then
 * replaces the file in one commit, so a failure on the way leaves the earlier file in place. Both
 * directions share one size limit, so a saved record is never too large to load.
 */
#include "shell/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "base/json.h"
#include "base/safe_file.h"
#include "base/trusted_prefix.h"
#include "shell/theme_ids.h"

namespace talvenor {

Preferences::Preferences(const QString& locale, const QString& theme)
    : locale_(locale), theme_(theme) {
    // The with_ methods build their result here too, so they throw on an unsupported value as
    // well.
    if (locale != QLatin1String("ko") && locale != QLatin1String("en"))
        throw std::invalid_argument("unsupported appearance locale");
    if (!theme_identifiers().contains(theme))
        throw std::invalid_argument("unsupported appearance theme");
}

QByteArray Preferences::serialize() const {
    Json v = Json::object();
    // load() accepts only this number; with any other it drops the whole record.
    v["version"] = 1;
    v["locale"] = to_std(locale_);
    v["theme"] = to_std(theme_);
    return QByteArray::fromStdString(dump_compact(v)) + '\n';
}

PreferenceStore::PreferenceStore() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // An empty folder would turn the path into "/preferences.json" at the file system root.
    if (dir.isEmpty())
        throw PreferenceError("No local application configuration folder is available");
    path_ = dir + QStringLiteral("/preferences.json");
}

PreferenceStore::PreferenceStore(const QString& path) : path_(path) {}

Preferences PreferenceStore::load() const {
    try {
        const auto id = look(path_);
        if (!id || !id->regular || id->size < 1 || id->size > MAX_PREFERENCES_BYTES) return {};
        // The file can change after look(), so the limit is given again to the open and the read.
        OpenedFile f = open_regular_nofollow(path_, MAX_PREFERENCES_BYTES);
        const QByteArray bytes = read_fd_limited(f.fd.get(), MAX_PREFERENCES_BYTES);
        const Json v = parse_json(bytes);
        if (!v.is_object()) return {};
        const Json* version = member(v, "version");
        if (!version || !is_strict_integer(*version) || strict_int64(*version) != std::int64_t(1))
            return {};
        // Fields fall back one by one: locale "en" with an unknown theme loads as "en" and
        // "paper".
        QString locale = QStringLiteral("ko");
        QString theme = QStringLiteral("paper");
        if (const Json* l = member(v, "locale"); l && (*l == "ko" || *l == "en"))
            locale = to_qstring(*l);
        if (const Json* t = member(v, "theme");
            t && t->is_string() && theme_identifiers().contains(to_qstring(*t)))
            theme = to_qstring(*t);
        return Preferences(locale, theme);
    } catch (...) {
        // Any failure to read gives the defaults; the file is left as it is.
        return {};
    }
}

void PreferenceStore::save(const Preferences& preferences) const {
    const QByteArray bytes = preferences.serialize();
    if (bytes.size() > MAX_PREFERENCES_BYTES)
        throw PreferenceError("Appearance preferences exceed their size limit");
    // The configuration folder is where the system keeps it, links above it
    // included; only what lies inside it must be free of links.
    const QFileInfo given(path_);
    // Only the folder is resolved; the file name is put back as given, so the check below is made
    // on that entry.
    const QString folder = resolve_trusted_prefix(given.absolutePath());
    const QString path = folder + QLatin1Char('/') + given.fileName();
    try {
        make_private_dirs(folder);
    } catch (const std::exception&) {
        throw PreferenceError("Appearance preferences could not be saved locally");
    }
    // A missing file passes, as on a first save.
    if (const auto id = look(path); id && !id->regular)
        throw PreferenceError("Appearance preferences must be an ordinary local file");
    QSaveFile file(path);
    // With the fallback on, Qt could write straight into the target where no temporary file can be
    // created, and a failed write would damage the old record.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw PreferenceError("Appearance preferences could not be opened for atomic saving");
    // Set while the temporary file is still empty, so the contents are never there under wider
    // permissions.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        throw PreferenceError("Appearance preferences could not be saved locally");
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw PreferenceError("Appearance preferences could not be completely written");
    }
    if (!file.commit()) throw PreferenceError("Appearance preferences could not be committed");
}

Preferences load_preferences(const QString& path) {
    return path.isEmpty() ? PreferenceStore().load() : PreferenceStore(path).load();
}

void save_preferences(const Preferences& preferences, const QString& path) {
    if (path.isEmpty())
        PreferenceStore().save(preferences);
    else
        PreferenceStore(path).save(preferences);
}

}  // namespace talvenor
