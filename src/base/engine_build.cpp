/*
 * Finds the engine build that fits this computer. The machine name from uname is folded to one of
 * two architecture names, which goes with the platform identifier and the parsed engines.json into
 * a search that returns a copy of the first fitting entry. Nothing is kept between calls.
 */
#include "base/engine_build.h"

#include <sys/utsname.h>

#include <stdexcept>

namespace talvenor {

std::optional<QString> normalize_architecture(const QString& machine) {
    const QString m = machine.toLower();
    if (m == QLatin1String("arm64") || m == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    // Example: "x86_64" gives "x64", while "i686" falls through to nullopt.
    if (m == QLatin1String("amd64") || m == QLatin1String("x86_64")) return QStringLiteral("x64");
    return std::nullopt;
}

std::optional<QString> machine_architecture() {
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return normalize_architecture(QString::fromLatin1(u.machine));
}

QString platform_identifier() {
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#else
    return QStringLiteral("linux");
#endif
}

std::optional<Json> pick_engine_build(const Json& engines, const QString& os,
                                      const std::optional<QString>& arch) {
    const Json* list = member(engines, "engines");
    const Json* engine = list ? member(*list, "gravelin") : nullptr;
    const Json* platforms = engine ? member(*engine, "platforms") : nullptr;
    const Json* version = engine ? member(*engine, "version") : nullptr;
    // member() answers nullptr for a missing key or a non-object, so this one check covers a break
    // at any level above. It runs before the arch test, so a malformed list throws even when the
    // architecture is unknown.
    if (!platforms || !platforms->is_object() || !version || !version->is_string())
        throw std::invalid_argument("engines.json does not describe the engine builds.");
    if (!arch) return std::nullopt;
    const Json wantOs(os.toStdString());
    const Json wantArch(arch->toStdString());
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
        const Json& build = it.value();
        const Json* buildOs = member(build, "os");
        const Json* archs = member(build, "arch");
        if (!buildOs || *buildOs != wantOs || !archs || !archs->is_array()) continue;
        for (const Json& a : *archs)
            if (a == wantArch) {
                Json out = build;
                // Overwrites any "version" the entry itself carries.
                out["version"] = *version;
                return out;
            }
    }
    return std::nullopt;
}

}  // namespace talvenor
