// Feeding FFmpeg: raw frames go through its standard input; its error output
// is drained on a private thread (only the tail is kept) and a watch thread
// kills it within about 0.1 s of a cancel, or after 30 s without progress.
#include <algorithm>
#include <chrono>

#include "recording/files/export_parts.h"

namespace talvenor {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kStallNs = 30LL * 1000 * 1000 * 1000;

}  // namespace

EncoderRun::EncoderRun(const QString& program, const QStringList& args,
                       const std::atomic_bool* cancel)
    : cancel_(cancel), last_accepted_ns_(now_ns()) {
    process_ = std::make_unique<ChildProcess>();
    process_->start(program, args, ChildInput::Pipe, ChildOutput::Discard, ChildOutput::Pipe);
    drain_thread_ = std::thread([this] { drain(); });
    watch_thread_ = std::thread([this] { watch(); });
}

EncoderRun::~EncoderRun() {
    stop();
}

void EncoderRun::drain() {
    char chunk[4096];
    try {
        for (;;) {
            const std::size_t n = read_from_pipe(process_->stderr_fd(), chunk, sizeof chunk,
                                                 [this] { return drain_stop_.load(); });
            if (n == 0) break;
            const std::size_t keep = std::min<std::size_t>(n, 8192);
            std::lock_guard<std::mutex> g(lock_);
            errors_.append(chunk + (n - keep), static_cast<qsizetype>(keep));
            if (errors_.size() > 16384) errors_ = errors_.right(16384);
        }
    } catch (const ProcessError&) {
    }
    drain_done_ = true;
}

void EncoderRun::watch() {
    std::unique_lock<std::mutex> g(lock_);
    while (!ended_) {
        wake_.wait_for(g, std::chrono::milliseconds(100));
        if (ended_) break;
        const bool cancelled = cancel_ && cancel_->load();
        if (cancelled || now_ns() - last_accepted_ns_.load() > kStallNs) {
            process_->kill();
            killed_ = true;
            break;
        }
    }
}

bool EncoderRun::write_frame(const char* data, std::size_t size) {
    const bool complete =
        write_to_pipe(process_->stdin_fd(), data, size, [this] { return killed_.load(); });
    if (complete) last_accepted_ns_ = now_ns();
    return complete;
}

std::optional<int> EncoderRun::finish() {
    process_->close_stdin();
    return process_->wait_for(std::chrono::seconds(30));
}

void EncoderRun::stop() {
    if (stopped_) return;
    stopped_ = true;
    {
        std::lock_guard<std::mutex> g(lock_);
        ended_ = true;
    }
    wake_.notify_all();
    if (watch_thread_.joinable()) watch_thread_.join();
    process_->kill();
    process_->wait_for(std::chrono::seconds(5));
    // The drain thread reaches the end of the pipe once the process is gone;
    // a grandchild holding the pipe open only delays it by one second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!drain_done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drain_stop_ = true;
    if (drain_thread_.joinable()) drain_thread_.join();
    process_->close_stdin();
    process_->close_outputs();
}

QByteArray EncoderRun::error_output() const {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
}

}  // namespace talvenor
