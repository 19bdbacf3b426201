/*
 * Starts a child with each standard stream on a pipe or on /dev/null, and moves bytes through such
 * pipes with waits that can be stopped. The process object owns the pid and the parent's pipe
 * ends. Killing and reaping share one lock and the reaped flag, so no signal goes to a pid already
 * given back to the system. The read and write helpers take bare descriptors, wait in steps of at
 * most 100 ms and throw on errors.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace talvenor {

namespace {

// Resetting to -1 makes a second close do nothing, and lets an end be handed over by setting its
// old holder to -1.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns both ends until one is taken out, so an exception during start closes whatever was opened.
struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

void make_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child; the copies made by dup2 lose the
    // flag and stay open. Without it the child would hold the write end of its own input and not
    // see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw ProcessStartError(std::string("pipe: ") + std::strerror(errno));
    p.read = fds[0];
    p.write = fds[1];
}

// Exit code 3 gives 3 and death by SIGKILL gives -9. The fallback -1 is also what signal 1 gives,
// so it does not identify one cause.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Blocks SIGPIPE on the calling thread for one write and swallows a SIGPIPE
// that the write raised, leaving the thread's mask as it was.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was pending before the guard is not ours, and this flag keeps the
        // destructor from taking it.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    void broke() { broke_ = true; }
    ~SigpipeGuard() {
        // The signal must be taken while it is still blocked. Restoring the mask first would
        // deliver it, which by default ends the process.
        if (broke_ && !was_pending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t old_{};
    bool was_pending_ = false;
    bool broke_ = false;
};

}  // namespace

std::unique_ptr<PipedProcess> PipedProcess::start(const QString& program, const QStringList& args,
                                                  ChildInput in, ChildOutput out, ChildOutput err) {
    Pipe pin, pout, perr;
    if (in == ChildInput::Pipe) make_pipe(pin);
    if (out == ChildOutput::Pipe) make_pipe(pout);
    if (err == ChildOutput::Pipe) make_pipe(perr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in == ChildInput::Pipe)
        posix_spawn_file_actions_adddup2(&actions, pin.read, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == ChildOutput::Pipe)
        posix_spawn_file_actions_adddup2(&actions, pout.write, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == ChildOutput::Pipe)
        posix_spawn_file_actions_adddup2(&actions, perr.write, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signals and default SIGPIPE handling,
    // whatever the spawning thread had.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()) + 1);
    storage.push_back(path);
    for (const QString& a : args) storage.push_back(a.toUtf8());
    // argv points into the arrays in storage, so storage must be complete before this loop and
    // live until the spawn returns.
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number, so the message uses rc and not errno.
    if (rc != 0)
        throw ProcessStartError(std::string("cannot start ") + path.toStdString() + ": " +
                                std::strerror(rc));

    std::unique_ptr<PipedProcess> p(new PipedProcess());
    p->pid_ = pid;
    // Ends taken here belong to the process object; the child's ends close when the local pipes go
    // out of scope. Without that the parent would hold a write end of the output and not see end
    // of file after the child exits. The input end is non-blocking because write_to_pipe writes
    // first and polls only when the pipe is full.
    if (in == ChildInput::Pipe) {
        p->in_ = pin.write;
        pin.write = -1;
        ::fcntl(p->in_, F_SETFL, ::fcntl(p->in_, F_GETFL) | O_NONBLOCK);
        // Large frames go through the pipe; a bigger buffer means fewer wake-ups.
        ::fcntl(p->in_, F_SETPIPE_SZ, 1 << 20);
    }
    if (out == ChildOutput::Pipe) {
        p->out_ = pout.read;
        pout.read = -1;
    }
    if (err == ChildOutput::Pipe) {
        p->err_ = perr.read;
        perr.read = -1;
    }
    return p;
}

// Killing first keeps the wait short, and the five-second limit keeps a child that does not end
// from blocking destruction for good.
PipedProcess::~PipedProcess() {
    kill();
    wait_for(std::chrono::milliseconds(5000));
    close_stdin();
    close_outputs();
}

void PipedProcess::close_stdin() {
    close_fd(in_);
}

void PipedProcess::close_outputs() {
    close_fd(out_);
    close_fd(err_);
}

void PipedProcess::kill() {
    std::lock_guard<std::mutex> g(lock_);
    if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> PipedProcess::try_wait() {
    // The lock covers both waitpid and the flag. Otherwise kill could run between them and signal
    // a pid that the system has already reused.
    std::lock_guard<std::mutex> g(lock_);
    if (reaped_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        // WNOHANG returns 0 while the child runs, so the lock is held only briefly and the result
        // is empty.
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = decode_status(status);
        return status_;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere): treat as ended
        reaped_ = true;
        status_ = -1;
        return status_;
    }
    return std::nullopt;
}

bool PipedProcess::finished() {
    return try_wait().has_value();
}

std::optional<int> PipedProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // The state is tested before the deadline, so a zero timeout still checks once.
        if (auto s = try_wait()) return s;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        // Pauses grow from 200 to 400, 800 and so on up to 10000 microseconds: a quick exit is
        // noticed early and a long wait costs little. The last pause may overrun the deadline.
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

// Returns true when all bytes are written and false when stopped. After false, part of the data
// may already be in the pipe, and how much is not reported.
bool write_to_pipe(int fd, const char* data, std::size_t size, const std::function<bool()>& stop) {
    SigpipeGuard guard;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            guard.broke();
            throw BrokenPipe();
        }
        if (n < 0 && errno != EAGAIN)
            throw ProcessIoError(std::string("write: ") + std::strerror(errno));
        // Reached when the pipe is full. While it keeps taking bytes, stop is not asked.
        if (stop && stop()) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) < 0 && errno != EINTR)
            throw ProcessIoError(std::string("poll: ") + std::strerror(errno));
    }
    return true;
}

// Returns after the first successful read, which may give fewer bytes than size. Zero means either
// end of file or a stop, so a caller that needs to know must check its own stop condition.
std::size_t read_from_pipe(int fd, char* data, std::size_t size,
                           const std::function<bool()>& stop) {
    for (;;) {
        if (stop && stop()) return 0;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ProcessIoError(std::string("poll: ") + std::strerror(errno));
        }
        if (r == 0) continue;
        // poll also wakes when the writer has closed; read then gives the remaining bytes first
        // and zero after them.
        ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw ProcessIoError(std::string("read: ") + std::strerror(errno));
        }
        return static_cast<std::size_t>(n);
    }
}

}  // namespace talvenor
