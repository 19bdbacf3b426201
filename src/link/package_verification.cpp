/*
 * Turns a chain of checks that throw into an exit code and a file. The Node in use is first
 * matched against the packaged one, then run twice, for its version and for the tool manifest, and
 * last hashed. A throw in one step skips the rest, so the constant "passed" is reached only when
 * none threw.
 */
#include "link/package_verification.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>

#include "base/process.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "link/platforms.h"

namespace talvenor {

namespace {

// Gives the child 60 seconds and returns its standard output as raw bytes. A non-zero status or a
// crash throws with the trimmed standard error in the message.
QByteArray run_checked(const QString& program, const QStringList& args) {
    const CapturedRun run = run_captured(program, args, std::chrono::seconds(60));
    if (run.timed_out) throw std::runtime_error(program.toStdString() + " did not finish in time");
    if (run.status != 0 || run.crashed)
        throw std::runtime_error(program.toStdString() + " " + args.join(' ').toStdString() +
                                 " failed with status " + std::to_string(run.status) + ": " +
                                 QString::fromUtf8(run.err).trimmed().toStdString());
    return run.out;
}

// A Node executable or runtime file is far below this; anything larger is not ours.
constexpr std::int64_t kMaxVerifiedFileBytes = std::int64_t(1) << 30;

// Adds the path to the message and turns the failure into a std::runtime_error.
std::string file_sha256(const QString& path) {
    try {
        return hash_regular_file(path, kMaxVerifiedFileBytes).sha256;
    } catch (const SafeFileError& e) {
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + e.what());
    }
}

}  // namespace

Json package_verification_report() {
    const QString runtime = runtime_path();
    const QString node = node_executable();
    const auto resources = packaged_resource_dir();
    const QString expected = resources ? bundled_node_path(*resources) : QString();
    std::error_code ec;
    // Compares the files themselves, not the path texts, so a link to the bundled Node matches.
    // expected is empty outside a package, and a failed lookup sets ec; both count as a mismatch.
    const bool same = !expected.isEmpty() &&
                      std::filesystem::equivalent(node.toStdString(), expected.toStdString(), ec) &&
                      !ec;
    if (!same)
        throw std::runtime_error(
            "Package verification requires the actual bundled Node executable");
    const QString version =
        QString::fromUtf8(run_checked(node, {QStringLiteral("--version")})).trimmed();
    const QByteArray manifest =
        run_checked(node, {runtime + QStringLiteral("/src/cli.ts"), QStringLiteral("tools"),
                           QStringLiteral("manifest")});
    const Json parsed = parse_json(manifest);  // JsonParseError when the manifest is not JSON
    // The hash is taken from the canonical path, so from the file that links lead to.
    return Json{{"status", "passed"},
                {"node_version", version.toStdString()},
                {"runtime_present", QFileInfo(runtime).isDir()},
                {"tool_contract_loaded", parsed.is_object()},
                {"bundled_node_used", true},
                {"bundled_node_sha256", file_sha256(QFileInfo(node).canonicalFilePath())}};
}

QByteArray package_report_bytes(const Json& report) {
    return QByteArray::fromStdString(dump_pretty(report, 2, true));
}

int run_package_verification(const QString& reportPath) {
    try {
        // The report is complete before the target is touched, so a failed check leaves an older
        // report as it was.
        const Json report = package_verification_report();
        atomic_replace(QFileInfo(reportPath).absoluteFilePath(), package_report_bytes(report),
                       0644);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace talvenor
