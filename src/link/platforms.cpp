/*
 * Locates the runtime folder and the Node program, then uses them to describe or install the
 * engine. Both lookups try an environment override first, then the packaged layout, and last the
 * development setup: the build tree for the folder, the search path for Node. install_engine()
 * runs the runtime's own script with that Node and takes its JSON output as the result. Nothing is
 * cached here, so each lookup consults the environment and the disk again.
 */
#include "link/platforms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "base/engine_build.h"
#include "base/process.h"
#include "base/safe_file.h"

namespace talvenor {

namespace {

// A path given by an environment override, with links resolved; it must exist.
QString resolve_strictly(const QString& path) {
    // A wrong override throws here instead of falling through to the next place.
    const std::filesystem::path p(path.toStdString());
    return QString::fromStdString(
        std::filesystem::canonical(p).string());  // throws filesystem_error (not found)
}

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

}  // namespace

QString application_dir() {
    // applicationDirPath() needs an application object; without one, the Linux link to the running
    // program is read instead.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

std::optional<QString> packaged_resource_dir() {
    // For a program in /usr/bin this gives /usr/share/talvenor, which counts as packaged only if
    // it holds a file named packaged.
    const QString dir = QDir::cleanPath(application_dir() + QStringLiteral("/../share/talvenor"));
    if (QFileInfo(dir + QStringLiteral("/packaged")).isFile()) return dir;
    return std::nullopt;
}

QString bundled_node_path(const QString& resourceDir) {
#if defined(Q_OS_WIN)
    return resourceDir + QStringLiteral("/runtime/node.exe");
#else
    return resourceDir + QStringLiteral("/runtime/node");
#endif
}

QString runtime_path() {
    if (const QString v = env("TALVENOR_RUNTIME"); !v.isEmpty()) return resolve_strictly(v);
    if (const auto res = packaged_resource_dir()) return *res + QStringLiteral("/runtime/talvenor");
    // Development build tree: the application is <build>/src/app/talvenor and
    // the runtime folder <build>/talvenor, two levels above its code.
    return QDir::cleanPath(application_dir() + QStringLiteral("/../../talvenor"));
}

QString node_executable() {
    if (const QString v = env("TALVENOR_NODE"); !v.isEmpty()) return resolve_strictly(v);
    // Inside a package a missing Node is an error; the search path is not tried, so a Node
    // installed on the system does not take its place.
    if (const auto res = packaged_resource_dir()) {
        const QString node = bundled_node_path(*res);
        if (QFileInfo(node).isFile()) return node;
        throw McpError(
            tr(QStringLiteral("앱에 포함된 제작 런타임이 없습니다. 설치 파일을 다시 확인하세요.")));
    }
    const QString found = find_on_path(QStringLiteral("node"));
    if (found.isEmpty())
        throw McpError(tr(QStringLiteral(
            "Node.js 22.18 이상이 필요합니다. 앱 빌드에는 Node 런타임을 함께 포함하세요.")));
    return found;
}

Json engine_install_plan() {
    const QString path = runtime_path() + QStringLiteral("/engines.json");
    const Json list = parse_json(read_regular_limited(path, 4 * 1024 * 1024));
    std::optional<Json> build;
    // A std::invalid_argument and an empty result both end in the McpError below. Trouble reading
    // or parsing the list arises outside this try and reaches the caller as it is.
    try {
        build = pick_engine_build(list, platform_identifier(), machine_architecture());
    } catch (const std::invalid_argument&) {
    }
    // A field that the entry lacks becomes null rather than an error.
    if (build)
        return Json{{"name", "Gravelin"},
                    {"version", build->value("version", Json(nullptr))},
                    {"url", build->value("url", Json(nullptr))},
                    {"bytes", build->value("zip_bytes", Json(nullptr))},
                    {"sha256", build->value("zip_sha256", Json(nullptr))}};
    throw McpError(
        tr(QStringLiteral("이 운영체제·아키텍처의 제작 엔진을 아직 준비하지 못했습니다.")));
}

Json install_engine(CancelEvent cancel_event) {
    const QString node = node_executable();
    const QString script = runtime_path() + QStringLiteral("/src/cli.ts");
    CapturedRun run;
    try {
        // With a null cancel_event the callback keeps answering false, which leaves the 180 second
        // limit to stop a child that hangs.
        run = run_captured(node,
                           {script, QStringLiteral("engine"), QStringLiteral("fetch"),
                            QStringLiteral("--yes"), QStringLiteral("--json")},
                           std::chrono::seconds(180),
                           [&] { return cancel_event && cancel_event->load(); });
    } catch (const ProcessError& e) {
        throw McpError(LocalizedText::plain(QString::fromStdString(e.what())));
    }
    // Tested before the status, so a child stopped on purpose is not reported as a failed install.
    if (run.cancelled) throw McpError(tr(QStringLiteral("엔진 설치를 취소했습니다.")));
    if (run.timed_out) throw McpError(tr(QStringLiteral("엔진 설치 시간이 초과됐습니다.")));
    if (run.status != 0 || run.crashed) {
        // Cutting by code point keeps surrogate pairs whole. With 2000 code points the tail starts
        // at 500 and takes 1500; with 10 it starts at 0 and takes all 10.
        const QList<uint> err = QString::fromUtf8(run.err).toUcs4();
        const QString tail = QString::fromUcs4(reinterpret_cast<const char32_t*>(err.constData()) +
                                                   std::max<qsizetype>(0, err.size() - 1500),
                                               std::min<qsizetype>(err.size(), 1500));
        throw McpError(tr(QStringLiteral("엔진 설치에 실패했습니다. {detail}"),
                          {{QStringLiteral("detail"), tail}}));
    }
    try {
        return parse_json(run.out);
    } catch (const JsonParseError&) {
        throw McpError(tr(QStringLiteral("설치 결과를 읽을 수 없습니다.")));
    }
}

}  // namespace talvenor
