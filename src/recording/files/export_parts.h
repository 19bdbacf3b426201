// Pieces of the video export that are useful on their own: destination
// companions, the sidecar and captions, the FFmpeg run and file publication.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/group_publish.h"
#include "base/process.h"
#include "recording/files/recording_export.h"
#include "recording/timeline.h"

namespace talvenor {

struct Companions {
    QString sidecar;   // .recording.json
    QString captions;  // .vtt
    QString srt;       // guarded, never written
};
Companions companions_of(const QString& destination);
// Nothing at path, or a regular file that is not a link; else RecordingError.
void require_ordinary_destination(const QString& path);

// The FFmpeg arguments after the executable.
QStringList encoder_arguments(const ExportOptions& options, const QString& codec,
                              const QString& output);

QString vtt_time(double ms);
QByteArray captions_vtt(const Recording& recording, const Timeline& timeline);

struct VideoFacts {
    QString file_name;
    QString sha256;
    std::int64_t bytes = 0;
    std::int64_t frames = 0;
};
Json sidecar_record(const Recording& recording, const Timeline& timeline,
                    const ExportOptions& options, const EncoderInfo& encoder,
                    const VideoFacts& video);

// One FFmpeg process fed through its standard input, with a thread draining
// its error output and a watch thread that kills it on cancel or a 30 s stall.
class EncoderRun {
  public:
    EncoderRun(const QString& program, const QStringList& args, const std::atomic_bool* cancel);
    ~EncoderRun();
    // Writes one frame; false when the process was killed or the export cancelled meanwhile.
    // Throws ProcessError when the pipe breaks or fails.
    bool write_frame(const char* data, std::size_t size);
    // Closes the input and waits up to 30 s; nullopt on time-out.
    std::optional<int> finish();
    // Stops the watch thread, kills and reaps the process, joins both threads.
    void stop();
    // The last 16384 bytes of error output; complete once stop() returned.
    QByteArray error_output() const;

  private:
    void drain();
    void watch();

    std::unique_ptr<ChildProcess> process_;
    const std::atomic_bool* cancel_;
    std::atomic<std::int64_t> last_accepted_ns_;
    std::atomic_bool killed_{false};
    std::atomic_bool drain_done_{false};
    std::atomic_bool drain_stop_{false};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool ended_ = false;
    QByteArray errors_;
    std::thread drain_thread_;
    std::thread watch_thread_;
    bool stopped_ = false;
};

struct StagedCompanion {
    QString staged;       // inside the temporary folder
    QString destination;  // where it is published
};
// rename(2): replaces `to` atomically; throws on failure.
inline void atomic_move(const QString& from, const QString& to) {
    rename_file(from, to);
}
// Publishes companions in order, then the video last; on a failed move undoes
// the companions already moved (backups live in tempDir) and throws.
void _publish(const QString& tempDir, const std::vector<StagedCompanion>& companions,
              const QString& video, const QString& destination, const MoveFile& move = atomic_move);

}  // namespace talvenor
