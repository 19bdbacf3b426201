// The export call: checks, the frame loop that composes only when the visible
// content changes, the FFmpeg run, the records, and publication. Nothing
// appears at the destination unless every step succeeded.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/paths.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "recording/composition.h"
#include "recording/files/export_parts.h"

namespace talvenor {

namespace {

// Far above any replay we produce; a bound so a runaway file cannot stall the hash.
constexpr std::int64_t kMaxVideoBytes = std::int64_t(64) << 30;

// One million frames, about 4.6 hours at 60 fps. It is a double so that the computed count can be
// compared before it is converted to an integer.
constexpr double kFrameBudget = 1000000;

// A null pointer means the caller offers no cancellation, which counts as not cancelled.
bool is_cancelled(const std::atomic_bool* cancel) {
    return cancel && cancel->load();
}

void check_cancelled(const std::atomic_bool* cancel) {
    if (is_cancelled(cancel)) throw ExportCancelled();
}

// The temporary folder beside the destination; removed with everything in it.
class TemporaryFolder {
  public:
    // If creation fails the constructor throws, so the destructor does not run for a folder that
    // was not made.
    explicit TemporaryFolder(const QString& parent) {
        try {
            path_ = make_temporary_dir(parent, QStringLiteral(".talvenor-video-"));
        } catch (const SafeFileError&) {
            throw RecordingError("Video publication failed; previous video was preserved");
        }
    }
    // Runs on exceptions too, so a failed or cancelled export takes its partial video and staged
    // records with it.
    ~TemporaryFolder() { remove_tree_quietly(path_); }
    const QString& path() const { return path_; }

  private:
    QString path_;
};

// What a frame shows; frames with equal keys share their bytes.
struct ContentKey {
    QString snapshot;
    QStringList prompts;
    // -1 stands for no control event at this moment.
    std::int64_t marker = -1;
    bool operator==(const ContentKey&) const = default;
};

// The sample time is not part of the key: two moments with the same snapshot, prompts and marker
// count as the same picture. Prompt ids enter only when prompts are drawn, so a new prompt does
// not force a new image in an export without them.
ContentKey key_of(const Sample& s, bool includePrompts) {
    ContentKey key;
    if (s.frame) key.snapshot = s.frame->sha256;
    if (includePrompts)
        for (const Prompt& p : s.recent_prompts) key.prompts << p.prompt_id;
    if (s.control) key.marker = s.control->seq;
    return key;
}

// Accepts 1 to 60 fps and even sizes from 160x90 to 4096x2160; 1921 wide fails for being odd.
// encode() relies on these bounds for its buffer size.
void check_options(const ExportOptions& o) {
    if (o.fps < 1 || o.fps > 60 || o.width % 2 != 0 || o.width < 160 || o.width > 4096 ||
        o.height % 2 != 0 || o.height < 90 || o.height > 2160)
        throw RecordingError("Video size/frame rate is invalid");
    if (o.locale != QLatin1String("ko") && o.locale != QLatin1String("en"))
        throw RecordingError("Video language is unsupported");
}

// Takes the size and SHA-256 from the encoded file itself. The name is passed separately because
// the file still has its temporary name at this point.
VideoFacts hash_video(const QString& path, std::int64_t frames, const QString& fileName) {
    VideoFacts facts;
    facts.file_name = fileName;
    facts.frames = frames;
    try {
        OpenedFile file = open_regular_nofollow(path, kMaxVideoBytes);
        const HashedBytes hashed = hash_fd_limited(file.fd.get(), kMaxVideoBytes);
        // Thrown as SafeFileError so that the handler below turns it into the same RecordingError
        // as a file that cannot be opened.
        if (hashed.over_limit) throw SafeFileError(SafeFileFault::TooLarge, "video too large");
        facts.bytes = hashed.bytes;
        facts.sha256 = QString::fromStdString(hashed.sha256);
    } catch (const SafeFileError&) {
        throw RecordingError("Video encoder failed: encoded video is missing");
    }
    return facts;
}

// Writes one companion file into the temporary folder. The data is flushed to disk before
// returning, so publication starts from complete files.
void write_staged(const QString& path, const QByteArray& bytes) {
    try {
        UniqueFd fd = create_exclusive(path);
        write_all(fd.get(), bytes);
        fsync_fd(fd.get());
    } catch (const SafeFileError&) {
        throw RecordingError("Video publication failed; previous video was preserved");
    }
}

// Feeds every frame to FFmpeg and waits for it; returns normally only when
// FFmpeg finished successfully.
void encode(const Recording& recording, const Timeline& timeline, const ExportOptions& o,
            std::int64_t count, const QString& ffmpeg, const QString& codec, const QString& output,
            const ExportProgress& progress, const std::atomic_bool* cancel) {
    std::unique_ptr<EncoderRun> run;
    try {
        run = std::make_unique<EncoderRun>(ffmpeg, encoder_arguments(o, codec, output), cancel);
    } catch (const ProcessError&) {
        throw RecordingError("The selected FFmpeg encoder could not start");
    }
    // Stays empty until finish() reports an exit status, which is how the timeout is told apart
    // from a failed run further down.
    std::optional<int> status;
    try {
        std::optional<ContentKey> previousKey;
        QImage bytes;
        // Four bytes per pixel, so a 1920x1080 frame is 8294400 bytes. The product is formed in
        // size_t, not int.
        const std::size_t frameSize =
            static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 4;
        for (std::int64_t i = 0; i < count; ++i) {
            check_cancelled(cancel);
            // Output frame i sits at i * 1000 / fps milliseconds of video, and the timeline maps
            // that back to recording time: at 30 fps frame 45 is 1500 ms. The last frame is pinned
            // to the recording's end, so rounding in the frame count cannot drop the final state.
            const double at = i == count - 1
                                  ? static_cast<double>(recording.duration_ms)
                                  : timeline.source_time(static_cast<double>(i) * 1000.0 / o.fps);
            const ContentKey key = key_of(recording.sample(at), o.include_prompts);
            // Composing is the part skipped for unchanged content; the previous image is still
            // written again below, because the encoder needs one image per output frame.
            if (!previousKey || !(key == *previousKey)) {
                bytes =
                    compose_frame(recording, at, o.width, o.height, o.include_prompts, o.locale);
                previousKey = key;
            }
            if (!run->write_frame(reinterpret_cast<const char*>(bytes.constBits()), frameSize)) {
                // A refused write can be the effect of a cancel, so the flag is looked at first
                // and the user's own cancel is not reported as an encoder error.
                if (is_cancelled(cancel)) throw ExportCancelled();
                throw RecordingError("Video encoder stopped accepting frames");
            }
            if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(count));
        }
        status = run->finish();
    } catch (const ProcessError&) {  // the pipe broke or failed otherwise
        // The process is stopped before the error leaves, and again cancellation takes precedence
        // over the broken pipe.
        run->stop();
        if (is_cancelled(cancel)) throw ExportCancelled();
        throw RecordingError("Video encoder stopped accepting frames");
    }
    run->stop();
    if (!status) throw RecordingError("Video encoder did not finish in time");
    check_cancelled(cancel);
    // Only the last 1000 characters of the error output are kept, since FFmpeg prints its final
    // error at the end.
    if (*status != 0) {
        const QString errors = QString::fromUtf8(run->error_output());
        throw RecordingError("Video encoder failed: " + errors.right(1000).toStdString());
    }
}

}  // namespace

// Runs from cheap checks to costly work: options and recording state, frame count, destination
// names, then encoder lookup and verification, and only then encoding. All output goes to a
// temporary folder until _publish at the end. Returns the record that is also written as the JSON
// sidecar when that is enabled; it is returned even when it is not.
Json export_video(const Recording& recording, const QString& destination,
                  const ExportOptions& options, const ExportProgress& progress,
                  const std::atomic_bool* cancel) {
    check_options(options);
    if (recording.status == QLatin1String("recording"))
        throw RecordingError("Stop the recording before exporting its fixed timeline");
    if (recording.frames.empty())
        throw RecordingError("Recording has no captured canvas frame to export");

    const Timeline timeline = build_timeline(
        recording, options.speed, options.minimum_prompt_hold_ms, options.include_prompts);
    // Rounded up so that a partial last frame is still shown: 10010 ms at 30 fps is 300.3, giving
    // 301 frames.
    const double wanted = std::ceil(timeline.duration_ms * options.fps / 1000.0);
    // Written as a negated <= so that NaN is refused along with values that are too large. The
    // cast below therefore only sees a number that fits.
    if (!(wanted <= kFrameBudget))
        throw RecordingError("Video export exceeds its frame-count budget");
    // A timeline of zero length still yields one frame, which encode() takes from the recording's
    // end.
    const std::int64_t count = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
    check_cancelled(cancel);

    const QString target = lexical_absolute(expand_home(destination));
    if (!target.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        throw RecordingError("Video export needs an .mp4 destination");
    const Companions companions = companions_of(target);
    // All four names are checked, including companions this export will not write.
    for (const QString& path : {target, companions.sidecar, companions.captions, companions.srt})
        require_ordinary_destination(path);
    const bool writeSidecar = options.write_json;
    // Captions consist of prompt texts, so leaving prompts out also turns the caption file off.
    const bool writeCaptions = options.include_prompts && options.write_vtt;
    // An earlier companion could hold prompt texts this export means to leave out.
    if ((look(companions.sidecar) && !(options.include_prompts && writeSidecar)) ||
        (look(companions.captions) && !writeCaptions) || look(companions.srt))
        throw RecordingError(
            "Choose an unused export name to avoid retaining an earlier prompt sidecar");

    const QString folder = QFileInfo(target).path();
    if (!make_owner_only_folders(folder))
        throw RecordingError("Video publication failed; previous video was preserved");
    const EncoderInfo encoder = encoder_info({}, cancel);
    // Verification comes before the first frame is composed, so a recording that fails it costs no
    // encoding time.
    recording.verify();
    check_cancelled(cancel);

    // Declared before the staged files and kept until return, so its contents still exist while
    // _publish runs.
    TemporaryFolder temp(folder);
    const QString video = temp.path() + QStringLiteral("/video.mp4");
    encode(recording, timeline, options, count, encoder.path, encoder.codec, video, progress,
           cancel);

    const Json record = sidecar_record(recording, timeline, options, encoder,
                                       hash_video(video, count, QFileInfo(target).fileName()));
    std::vector<StagedCompanion> staged;
    if (writeSidecar) {
        const QString receipt = temp.path() + QStringLiteral("/receipt.json");
        write_staged(receipt, QByteArray::fromStdString(dump_pretty(record, 2) + "\n"));
        // Each entry pairs the temporary file with its final path.
        staged.push_back({receipt, companions.sidecar});
    }
    if (writeCaptions) {
        const QString captions = temp.path() + QStringLiteral("/captions.vtt");
        write_staged(captions, captions_vtt(recording, timeline));
        staged.push_back({captions, companions.captions});
    }
    // The last point at which this function honours a cancel; after it, publication begins.
    check_cancelled(cancel);
    _publish(temp.path(), staged, video, target);
    return record;
}

}  // namespace talvenor
