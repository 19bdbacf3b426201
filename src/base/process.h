// Child processes without a shell: pipes for the standard streams, blocking
// line readers for reader threads, and a terminate-then-kill shutdown with
// deadlines. The one place that knows how a process is spawned and reaped.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace talvenor {

struct ProcessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class StdinMode { Pipe, Null };

class ChildProcess {
public:
    ChildProcess() = default;
    // A running child is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (an absolute path, never looked up through a shell) with
    // args and the current environment. Standard output and error are pipes.
    // Throws ProcessError when the program cannot be started.
    void start(const QString& program, const QStringList& args, StdinMode in = StdinMode::Pipe);

    pid_t pid() const { return pid_; }
    // Descriptors of the parent's ends; -1 once closed or taken.
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    // Hands a reading end over to the caller (who then owns and closes it).
    int take_stdout();
    int take_stderr();

    // Writes all bytes to the child's standard input; false when the pipe is
    // closed or the child has gone.
    bool write_stdin(const QByteArray& bytes);
    // Closes the child's standard input; false when it was already closed.
    bool close_stdin();

    bool running();
    // Waits up to timeout for the child to end. Returns its status (exit code,
    // or 128 + signal number when a signal ended it) or nullopt while running.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    std::optional<int> exit_status();
    // True when the child ended by a signal rather than exiting.
    bool crashed();
    void terminate();
    void kill();
    // terminate, wait up to grace; kill, wait up to grace. True once reaped.
    bool stop(std::chrono::milliseconds grace);

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::mutex mutex_;  // guards reaping, status and the stdin descriptor
    std::optional<int> status_;
    bool signalled_ = false;
};

// Reads fd until end of file, calling onLine for every line without its line
// feed (a final unterminated line is delivered too). Returns false when a read
// failed rather than reaching the end. Closes fd.
bool read_lines(int fd, const std::function<void(const QByteArray&)>& onLine);

// What to do with a line that grows past the bound: stop reading, or deliver
// its first maxLine bytes and drop the rest up to the next line feed.
enum class LongLine { Stop, Cut };
enum class LinesEnd { End, Failed, TooLong };
// read_lines with a bound on the memory one line may take, for peers that may
// print without ever ending a line. Closes fd however it ends.
LinesEnd read_bounded_lines(int fd, qsizetype maxLine, LongLine longLine,
                            const std::function<void(const QByteArray&)>& onLine);
// Reads fd to its end, keeping at most maxBytes (the rest is discarded). Closes fd.
QByteArray read_all(int fd, qsizetype maxBytes);
// Reads fd to its end, keeping only its last maxBytes. Closes fd.
QByteArray read_tail(int fd, qsizetype maxBytes);

// Resolves a program name on PATH (no shell); empty when none is found.
QString find_on_path(const QString& name);

// Runs a program to completion with standard input from the null device and
// both outputs captured. The cancelled callback is polled every 250 ms; on
// cancel or timeout the child is terminated, then killed. Standard output keeps
// its first maxOutput bytes, standard error its last: the cause of a failure
// is at the end of what a program printed.
struct CapturedRun {
    int status = -1;
    bool crashed = false;
    bool timed_out = false;
    bool cancelled = false;
    QByteArray out;
    QByteArray err;
};
CapturedRun run_captured(const QString& program, const QStringList& args,
                         std::chrono::milliseconds timeout,
                         const std::function<bool()>& cancelled = {},
                         qsizetype maxOutput = 16 * 1024 * 1024);

}  // namespace talvenor
