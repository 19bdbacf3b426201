// Child processes without a shell: an argument list is handed to the
// executable as is, pipes are private to the parent (close-on-exec), the child
// can be stopped and reaped from any thread without racing a reused pid, and
// programs are found on PATH by one lookup. The one place that knows how a
// process is spawned and reaped.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvenor {

// Every failure of this unit: the program could not be started, the reading
// end of a pipe went away while writing to it, or any other pipe error.
class ProcessError : public std::runtime_error {
  public:
    enum class Reason { start, broken_pipe, io };
    ProcessError(Reason reason, const std::string& what)
        : std::runtime_error(what), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

enum class ChildInput { Null, Pipe };
enum class ChildOutput { Discard, Pipe };

// Exit-status convention, used by every caller: the exit code when the child
// exited, 128 + the signal number when a signal ended it (as shells report
// it); crashed() tells the two apart.
class ChildProcess {
  public:
    ChildProcess() = default;
    // A running child is killed and reaped; the pipes are closed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (an executable path, never looked up through a shell)
    // with args and the current environment. Throws ProcessError (start).
    void start(const QString& program, const QStringList& args, ChildInput in = ChildInput::Pipe,
               ChildOutput out = ChildOutput::Pipe, ChildOutput err = ChildOutput::Pipe);

    pid_t pid() const { return pid_; }
    // Descriptors of the parent's ends; -1 once closed, taken or not piped.
    // The standard-input end is non-blocking (write_to_pipe waits for room).
    int stdin_fd() const { return in_; }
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
    void close_outputs();

    bool running();
    // Waits up to timeout for the child to end; its status, or nullopt while running.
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

// Writes all bytes to a non-blocking pipe (a child's stdin). Waits for room in
// slices of at most 100 ms and gives up, returning false, when stop() answers
// true between slices. Throws ProcessError (broken_pipe when the reader is
// gone, io otherwise). SIGPIPE is never delivered for it.
bool write_to_pipe(int fd, const char* data, std::size_t size, const std::function<bool()>& stop);

// Reads up to size bytes from a pipe, waiting in slices of at most 100 ms
// while stop() answers false. Returns the count (0 at end of data or when
// stopped) or throws ProcessError (io).
std::size_t read_from_pipe(int fd, char* data, std::size_t size, const std::function<bool()>& stop);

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

// Resolves a program name on PATH (no shell); empty when none is found.
QString find_on_path(const QString& name);

// Runs a program to completion with standard input from the null device and
// both outputs captured. The cancelled callback is polled every 250 ms; on
// cancel or timeout the child is terminated, then killed. Standard output keeps
// its first maxOutput bytes, standard error its last: the cause of a failure
// is at the end of what a program printed. With stopPast above zero, the child
// is killed as soon as its two outputs together pass that many bytes (a peer
// that prints without end is not waited for), and overflowed says so. Once the
// child was stopped, whatever a grandchild still holding the pipes prints is
// not waited for either.
struct CapturedRun {
    int status = -1;
    bool crashed = false;
    bool timed_out = false;
    bool cancelled = false;
    bool overflowed = false;
    QByteArray out;
    QByteArray err;
};
CapturedRun run_captured(const QString& program, const QStringList& args,
                         std::chrono::milliseconds timeout,
                         const std::function<bool()>& cancelled = {},
                         qsizetype maxOutput = 16 * 1024 * 1024, qsizetype stopPast = 0);

}  // namespace talvenor
