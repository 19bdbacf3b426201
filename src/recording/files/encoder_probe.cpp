// Finding and checking the FFmpeg executable: where it is, what it calls
// itself, which MP4 video encoder it offers, and the hash of the file.
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "base/paths.h"
#include "base/process.h"
#include "base/safe_file.h"
#include "base/text_cut.h"
#include "recording/files/recording_export.h"

namespace talvenor {

namespace {

constexpr qsizetype kProbeOutputLimit = 524288;
// An encoder executable, even a static build, is far below this.
constexpr std::int64_t kMaxEncoderBytes = std::int64_t(1) << 30;

std::mutex& folder_lock() {
    static std::mutex m;
    return m;
}
QString& folder_value() {
    static QString folder;
    return folder;
}

// What the probes found for each executable, by path. Probing starts FFmpeg
// three times, which is most of an export's wait before its first frame, and
// the answer can only change when the executable's bytes do.
std::mutex& checked_lock() {
    static std::mutex m;
    return m;
}
std::map<QString, EncoderInfo>& checked() {
    static std::map<QString, EncoderInfo> encoders;
    return encoders;
}

// The earlier result for this executable if its bytes are still the same.
std::optional<EncoderInfo> checked_before(const QString& resolved) {
    std::optional<EncoderInfo> earlier;
    {
        std::lock_guard<std::mutex> g(checked_lock());
        const auto it = checked().find(resolved);
        if (it != checked().end()) earlier = it->second;
    }
    if (!earlier) return std::nullopt;
    try {
        if (hash_regular_file(resolved, kMaxEncoderBytes).sha256 != earlier->sha256.toStdString())
            return std::nullopt;
    } catch (const SafeFileError&) {
        return std::nullopt;
    }
    return earlier;
}

QString first_line(const QString& text) {
    const int end = text.indexOf(QLatin1Char('\n'));
    QString line = end < 0 ? text : text.left(end);
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return line;
}

}  // namespace

Json EncoderInfo::to_json() const {
    Json out = Json::object();
    out["path"] = to_std(path);
    out["sha256"] = to_std(sha256);
    out["version"] = to_std(version);
    out["codec"] = to_std(codec);
    out["configuration"] = to_std(configuration);
    out["license"] = to_std(license);
    out["bundled"] = bundled;
    return out;
}

void set_bundled_resource_folder(const QString& folder) {
    std::lock_guard<std::mutex> g(folder_lock());
    folder_value() = folder.isEmpty() ? QString() : resolved_path(folder);
}

QString bundled_resource_folder() {
    std::lock_guard<std::mutex> g(folder_lock());
    return folder_value();
}

QString locate_ffmpeg() {
    const QString chosen = qEnvironmentVariable("TALVENOR_FFMPEG");
    if (!chosen.isEmpty()) return resolved_path(expand_home(chosen));
    const QString bundle = bundled_resource_folder();
    if (!bundle.isEmpty()) {
        const QString packaged = bundle + QStringLiteral("/encoder/ffmpeg");
        if (QFileInfo(packaged).isFile()) return resolved_path(packaged);
    }
    const QString found = find_on_path(QStringLiteral("ffmpeg"));
    if (!found.isEmpty()) return resolved_path(found);
    throw RecordingError("Choose an installed FFmpeg encoder before exporting video");
}

QString _probe(const QStringList& argv, const std::atomic_bool* cancel) {
    CapturedRun run;
    try {
        // Cancellation is polled while the probe runs, so an export cancelled
        // while its encoder is being checked stops now, not when it would end.
        run = run_captured(
            argv.value(0), argv.mid(1), std::chrono::seconds(6),
            [cancel] { return cancel && cancel->load(); }, kProbeOutputLimit + 1);
    } catch (const ProcessError&) {
        throw RecordingError("The selected FFmpeg encoder could not start");
    }
    if (run.cancelled) throw ExportCancelled();
    if (run.timed_out) throw RecordingError("Encoder capability probe timed out");
    if (run.out.size() > kProbeOutputLimit)
        throw RecordingError("Encoder probe output exceeds its limit");
    if (run.status != 0 || run.crashed)
        throw RecordingError("The selected FFmpeg encoder could not start");
    return QString::fromUtf8(run.out);
}

EncoderInfo validate_encoder(const QString& path, const std::atomic_bool* cancel) {
    const QString resolved = resolved_path(expand_home(path));
    if (path.isEmpty() || !QFileInfo(resolved).isFile())
        throw RecordingError("FFmpeg encoder is not an installed executable file");
    const QString bundle = bundled_resource_folder();
    if (std::optional<EncoderInfo> earlier = checked_before(resolved)) {
        earlier->bundled = !bundle.isEmpty() && resolved.startsWith(bundle + QLatin1Char('/'));
        return *earlier;
    }
    // The version comes first: an executable that is not FFmpeg is not run again.
    const QString version = _probe({resolved, QStringLiteral("-version")}, cancel);
    if (!version.startsWith(QLatin1String("ffmpeg version ")))
        throw RecordingError("The selected executable is not FFmpeg");
    const QString encoders =
        _probe({resolved, QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, cancel);
    const QString license =
        _probe({resolved, QStringLiteral("-hide_banner"), QStringLiteral("-L")}, cancel);

    QStringList offered;
    for (const QString& line : encoders.split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() >= 2) offered << words[1];
    }
    EncoderInfo info;
    for (const char* codec : {"libx264", "h264_videotoolbox", "mpeg4"}) {
        if (offered.contains(QLatin1String(codec))) {
            info.codec = QLatin1String(codec);
            break;
        }
    }
    if (info.codec.isEmpty()) throw RecordingError("FFmpeg has no supported MP4 video encoder");

    std::string digest;
    try {
        digest = hash_regular_file(resolved, kMaxEncoderBytes).sha256;
    } catch (const SafeFileError&) {
        throw RecordingError("FFmpeg encoder is not an installed executable file");
    }
    info.path = resolved;
    info.sha256 = QString::fromStdString(digest);
    info.version = first_line(version);
    for (const QString& line : version.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("configuration:"))) {
            info.configuration = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
            break;
        }
    }
    info.license = first_code_points(license, 16000);
    info.bundled = !bundle.isEmpty() && resolved.startsWith(bundle + QLatin1Char('/'));
    {
        std::lock_guard<std::mutex> g(checked_lock());
        checked()[resolved] = info;
    }
    return info;
}

EncoderInfo encoder_info(const QString& path, const std::atomic_bool* cancel) {
    return validate_encoder(path.isEmpty() ? locate_ffmpeg() : path, cancel);
}

}  // namespace talvenor
