// What an export writes besides the video: the companion file names, the
// FFmpeg arguments, the WebVTT captions and the JSON sidecar record.
#include <QFileInfo>
#include <cmath>

#include "base/safe_file.h"
#include "recording/files/export_parts.h"

namespace talvenor {

// Only the last dot of the file name is a cut point, so dots in folder names do not matter and
// "/out/clip.v2.mp4" gives "/out/clip.v2.recording.json". A name whose only dot comes first, such
// as ".mp4", is kept whole; cutting there would leave an empty stem.
Companions companions_of(const QString& destination) {
    const QFileInfo info(destination);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = info.path() + QLatin1Char('/') + (dot > 0 ? name.left(dot) : name);
    return {stem + QStringLiteral(".recording.json"), stem + QStringLiteral(".vtt"),
            stem + QStringLiteral(".srt")};
}

// A path where look() finds nothing passes, which is the normal case for a first export. The link
// flag is tested beside the regular flag so that a link is refused whatever it points to.
void require_ordinary_destination(const QString& path) {
    const auto seen = look(path);
    if (seen && (seen->symlink || !seen->regular))
        throw RecordingError("Video and sidecar destinations must be ordinary files");
}

// FFmpeg applies options to the next file named, so everything before "-i" describes the input and
// everything after it the output. Raw video has no header: size, pixel format and rate must match
// the frames written, 1920 x 1080 x 4 = 8294400 bytes each at the default size. "-nostdin" stops
// FFmpeg from taking frame bytes as key commands.
QStringList encoder_arguments(const ExportOptions& o, const QString& codec, const QString& output) {
    QStringList args{"-hide_banner",
                     "-loglevel",
                     "error",
                     "-nostdin",
                     "-y",
                     "-f",
                     "rawvideo",
                     "-pixel_format",
                     "rgba",
                     "-video_size",
                     QStringLiteral("%1x%2").arg(o.width).arg(o.height),
                     "-framerate",
                     QString::number(o.fps),
                     "-i",
                     "pipe:0",
                     "-an",
                     "-c:v",
                     codec,
                     "-threads",
                     "2"};
    // Each encoder has its own quality control: a constant rate factor for libx264, a quantiser
    // scale for mpeg4 and a target bit rate for VideoToolbox. A codec outside these three gets no
    // quality option and runs on FFmpeg's defaults.
    if (codec == QLatin1String("libx264"))
        args << "-preset"
             << "veryfast"
             << "-crf"
             << "18";
    else if (codec == QLatin1String("mpeg4"))
        args << "-q:v"
             << "3";
    else if (codec == QLatin1String("h264_videotoolbox"))
        args << "-b:v"
             << "8000k";
    // With "+faststart" FFmpeg moves the index to the front in a second pass after the last frame,
    // so that work falls within the wait in EncoderRun::finish(). The output path has to stay
    // last, after the options that apply to it.
    args << "-pix_fmt"
         << "yuv420p"
         << "-movflags"
         << "+faststart" << output;
    return args;
}

QString vtt_time(double ms) {
    // Rounding happens once, before the split, so that a carry reaches every field: 59999.6
    // becomes 60000 and prints as 00:01:00.000, not as 59 seconds and 1000 milliseconds.
    double rounded = std::nearbyint(ms);
    // The negated test also catches NaN, which compares false with everything; NaN and negative
    // times both become zero before the integer cast.
    if (!(rounded > 0)) rounded = 0;
    const auto total = static_cast<long long>(rounded);
    const long long millis = total % 1000;
    const long long seconds = (total / 1000) % 60;
    const long long minutes = (total / 60000) % 60;
    // Hours are not wrapped, and the width of 2 below is a minimum, so 100 hours prints three
    // digits.
    const long long hours = total / 3600000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(millis, 3, 10, QLatin1Char('0'));
}

namespace {

// A blank line would end a WebVTT cue early and drop the rest of the prompt,
// so cue text keeps its line breaks but never an empty line.
QString cue_text(const QString& text) {
    QString escaped = text;
    // The arrow is WebVTT's timing separator and may not occur in cue text. It has to go before
    // ">" is escaped, or this pattern would no longer match.
    escaped.replace(QStringLiteral("-->"), QStringLiteral("→"));
    // The ampersand is escaped first; done later, it would escape the "&" of "&lt;" a second time
    // and show the entity as text.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept;
    for (const QString& line : escaped.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) kept << line;
    return kept.join(QLatin1Char('\n'));
}

}  // namespace

// A cue lasts until the next prompt's output time, the last one until the timeline ends. Prompts
// that map to 0 and 2500 in a 6000 ms timeline give cues 0 to 2500 and 2500 to 6000. The empty
// strings in the list become the blank lines that WebVTT needs after the header and between cues.
QByteArray captions_vtt(const Recording& recording, const Timeline& timeline) {
    QStringList lines{QStringLiteral("WEBVTT"), QString()};
    const auto& prompts = recording.prompts;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const double begin = timeline.output_time(static_cast<double>(prompts[i].elapsed_ms));
        const double end =
            i + 1 < prompts.size()
                ? timeline.output_time(static_cast<double>(prompts[i + 1].elapsed_ms))
                : timeline.duration_ms;
        // When two prompts map to the same output time, the earlier one would get a cue of no
        // length and is left out. Numbers follow the prompt's position, so they can skip, as in 1,
        // 3.
        if (!(end > begin)) continue;
        lines << QString::number(i + 1) << vtt_time(begin) + QStringLiteral(" --> ") + vtt_time(end)
              << cue_text(prompts[i].text) << QString();
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

Json sidecar_record(const Recording& recording, const Timeline& timeline, const ExportOptions& o,
                    const EncoderInfo& encoder, const VideoFacts& video) {
    Json record = Json::object();
    record["v"] = 1;
    record["kind"] = "talvenor.recording-video";
    record["status"] = "passed";
    Json v = Json::object();
    v["path"] = to_std(video.file_name);
    v["sha256"] = to_std(video.sha256);
    v["bytes"] = video.bytes;
    v["width"] = o.width;
    v["height"] = o.height;
    v["fps"] = o.fps;
    v["frames"] = video.frames;
    // Derived from the frames and not from the timeline: 90 frames at 30 fps give 3000 ms. The
    // frame rate must not be zero, here and in the sampling entry below.
    v["duration_ms"] = static_cast<double>(video.frames) * 1000.0 / o.fps;
    record["video"] = std::move(v);
    Json source = Json::object();
    source["recording_id"] = to_std(recording.recording_id);
    source["manifest_sha256"] = to_std(recording.manifest_sha256);
    source["frame_policy"] = to_std(recording.frame_policy);
    source["duration_ms"] = recording.duration_ms;
    source["source_mode"] = to_std(recording.source_mode);
    record["source"] = std::move(source);
    Json options = Json::object();
    options["speed"] = o.speed;
    options["width"] = o.width;
    options["height"] = o.height;
    options["fps"] = o.fps;
    options["include_prompts"] = o.include_prompts;
    options["minimum_prompt_hold_ms"] = o.minimum_prompt_hold_ms;
    options["write_vtt"] = o.write_vtt;
    options["write_json"] = o.write_json;
    options["locale"] = to_std(o.locale);
    record["options"] = std::move(options);
    Json map = Json::array();
    for (const TimeSegment& s : timeline.segments) {
        Json segment = Json::object();
        segment["output_start_ms"] = s.output_start_ms;
        segment["output_end_ms"] = s.output_end_ms;
        segment["source_start_ms"] = s.source_start_ms;
        segment["source_end_ms"] = s.source_end_ms;
        map.push_back(std::move(segment));
    }
    record["time_map"] = std::move(map);
    record["encoder"] = encoder.to_json();
    record["model_calls"] = 0;
    Json sampling = Json::object();
    sampling["policy"] = "committed-canvas-at-output-frame-time; final-frame-at-stop";
    sampling["maximum_boundary_quantization_ms"] = 1000.0 / o.fps;
    record["sampling"] = std::move(sampling);
    record["publication"] = "atomic-per-file; not a crash transaction";
    // Without prompts the key is absent, not an empty array.
    if (o.include_prompts) {
        Json prompts = Json::array();
        for (const Prompt& p : recording.prompts) {
            Json entry = Json::object();
            entry["prompt_id"] = to_std(p.prompt_id);
            entry["text"] = to_std(p.text);
            entry["source"] = to_std(p.source);
            entry["source_ms"] = p.elapsed_ms;
            entry["output_ms"] = timeline.output_time(static_cast<double>(p.elapsed_ms));
            prompts.push_back(std::move(entry));
        }
        record["prompts"] = std::move(prompts);
    }
    if (!recording.controls.empty()) {
        Json controls = Json::array();
        for (const ControlMarker& m : recording.controls) {
            Json entry = Json::object();
            entry["source_ms"] = m.elapsed_ms;
            entry["output_ms"] = timeline.output_time(static_cast<double>(m.elapsed_ms));
            entry["rev"] = m.rev;
            entry["actor"] = to_std(m.actor);
            // Controls are written even when prompts are left out, so the flag is passed on to
            // control_payload. The result needs a named variable because items() only refers to
            // it. Its keys are merged last and would replace an entry key of the same name.
            const Json payload = control_payload(m, o.include_prompts);
            for (const auto& [key, value] : payload.items()) entry[key] = value;
            controls.push_back(std::move(entry));
        }
        record["controls"] = std::move(controls);
    }
    return record;
}

}  // namespace talvenor
