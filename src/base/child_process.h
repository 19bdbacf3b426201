// Child processes without a shell: an argument list is handed to the
// executable as is, pipes are private to the parent (close-on-exec), and the
// child can be killed and reaped from any thread without racing a reused pid.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvenor {

// The executable could not be started at all (missing, not executable, …).
struct ProcessStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reading end of a pipe went away while writing to it.
struct BrokenPipe : std::runtime_error {
    BrokenPipe() : std::runtime_error("broken pipe") {}
};

struct ProcessIoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class ChildInput { Null, Pipe };
enum class ChildOutput { Discard, Pipe };

class PipedProcess {
  public:
    // Starts program (an executable path, never looked up through a shell)
    // with args. Throws ProcessStartError when it cannot be started.
    static std::unique_ptr<PipedProcess> start(const QString& program, const QStringList& args,
                                               ChildInput in, ChildOutput out, ChildOutput err);
    ~PipedProcess();  // kills and reaps a child still running; closes the pipes
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    void close_stdin();
    void close_outputs();

    // Sends SIGKILL unless the child was already reaped. Safe from any thread.
    void kill();
    // Exit status once the child has ended: the exit code, or minus the signal
    // number that ended it. Reaps the child.
    std::optional<int> try_wait();
    // Waits up to timeout for the child to end.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    bool finished();

  private:
    PipedProcess() = default;
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::mutex lock_;
    bool reaped_ = false;
    int status_ = 0;
};

// Writes all bytes to a pipe opened by PipedProcess (its stdin). Waits for
// room in slices of at most 100 ms and gives up, returning false, when stop()
// answers true between slices. Throws BrokenPipe when the reader is gone and
// ProcessIoError on any other failure. SIGPIPE is never delivered for it.
bool write_to_pipe(int fd, const char* data, std::size_t size, const std::function<bool()>& stop);

// Reads up to size bytes from a pipe, waiting in slices of at most 100 ms
// while stop() answers false. Returns the count (0 at end of data or when
// stopped) or throws ProcessIoError.
std::size_t read_from_pipe(int fd, char* data, std::size_t size, const std::function<bool()>& stop);

}  // namespace talvenor
