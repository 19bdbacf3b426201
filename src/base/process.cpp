/*
 * Starts child programs with posix_spawn, moves bytes through their pipes and collects their exit
 * status. start() comes first; after that reap() gathers the status under mutex_ on behalf of the
 * waiting, querying and signalling methods, so no signal goes to a pid that was already reaped
 * here. The free functions work on bare descriptors, and those that read lines or whole streams
 * also close them. run_captured() ties it together with one child, two reader threads and a loop
 * in the calling thread that watches for exit, timeout and cancellation.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

extern char** environ;

namespace talvenor {

namespace {

// A write to a pipe whose reader has gone must come back as EPIPE, not end
// the whole program; every program that runs children sets this once.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

void make_pipe(Pipe& p) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of other children; a leaked write end would keep the reader
    // from seeing end of data.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw ProcessError(ProcessError::Reason::start,
                           std::string("cannot create pipes: ") + std::strerror(errno));
    p.read = fds[0];
    p.write = fds[1];
}

// Blocks SIGPIPE on the calling thread for one write and swallows a SIGPIPE
// that the write raised, leaving the thread's mask as it was.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE already pending came from elsewhere and must stay pending, so the destructor
        // swallows one only if none was waiting here.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    void broke() { broke_ = true; }
    ~SigpipeGuard() {
        if (broke_ && !was_pending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            // Must happen before the old mask comes back, since unblocking a signal that is still
            // pending would deliver it. The zero timeout avoids any wait when none is there.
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

ChildProcess::~ChildProcess() {
    {
        std::lock_guard lock(mutex_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

// Puts pipes or /dev/null on the child's descriptors 0 to 2 and keeps only the parent's pipe ends.
// It takes no lock, so it has to return before other threads use the object. When making a pipe or
// spawning fails, the Pipe destructors close what was opened and pid_ stays unset.
void ChildProcess::start(const QString& program, const QStringList& args, ChildInput in,
                         ChildOutput out, ChildOutput err) {
    ignore_sigpipe();
    if (pid_ > 0) throw ProcessError(ProcessError::Reason::start, "process already started");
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

    // The child starts with no blocked signals and default dispositions for
    // the signals this program changes, whatever the spawning thread had.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so without this the child would inherit the
    // SIG_IGN set by ignore_sigpipe().
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()) + 1);
    storage.push_back(path);
    for (const QString& a : args) storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    // argv borrows the buffers in storage, so it is filled only once storage is complete, and
    // storage must outlive the spawn.
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw ProcessError(
            ProcessError::Reason::start,
            std::string("cannot start ") + path.toStdString() + ": " + std::strerror(rc));

    pid_ = pid;
    if (in == ChildInput::Pipe) {
        in_ = pin.write;
        // Setting the Pipe's copy to -1 hands the descriptor over, and its destructor then closes
        // just the child's end. If the parent kept a write end of an output pipe, reading would
        // never reach end of data.
        pin.write = -1;
        ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
        // Large frames go through the pipe; a bigger buffer means fewer wake-ups.
        ::fcntl(in_, F_SETPIPE_SZ, 1 << 20);
    }
    if (out == ChildOutput::Pipe) {
        out_ = pout.read;
        pout.read = -1;
    }
    if (err == ChildOutput::Pipe) {
        err_ = perr.read;
        perr.read = -1;
    }
}

// The caller now owns the descriptor and must close it. Gives -1 when there is no pipe or it was
// already taken.
int ChildProcess::take_stdout() {
    const int fd = out_;
    out_ = -1;
    return fd;
}

int ChildProcess::take_stderr() {
    const int fd = err_;
    err_ = -1;
    return fd;
}

bool ChildProcess::write_stdin(const QByteArray& bytes) {
    // Holding the lock keeps close_stdin() from closing the descriptor in mid-write. A false
    // result can follow a partial write.
    std::lock_guard lock(mutex_);
    if (in_ < 0) return false;
    try {
        return write_to_pipe(in_, bytes.constData(), static_cast<std::size_t>(bytes.size()), {});
    } catch (const ProcessError&) {
        return false;
    }
}

bool ChildProcess::close_stdin() {
    std::lock_guard lock(mutex_);
    if (in_ < 0) return false;
    const int rc = ::close(in_);
    in_ = -1;
    return rc == 0;
}

void ChildProcess::close_outputs() {
    close_fd(out_);
    close_fd(err_);
}

// Collects the exit status once and keeps it; callers hold mutex_. waitpid() frees the pid for
// reuse, so a set status_ must stop later waits and signals. Returns false when the child still
// runs or was never started.
bool ChildProcess::reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        if (WIFSIGNALED(st)) {
            signalled_ = true;
            // Death by SIGKILL (9) gives 137; signalled_ tells that apart from a child that exits
            // with code 137.
            status_ = 128 + WTERMSIG(st);
        } else {
            status_ = WEXITSTATUS(st);
        }
        return true;
    }
    if (r < 0) status_ = -1;  // not our child any more (reaped elsewhere): treat as ended
    return r < 0;
}

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    return pid_ > 0 && !reap(false);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        {
            // The lock is dropped between polls so that another thread can signal the child while
            // this one waits.
            std::lock_guard lock(mutex_);
            if (pid_ <= 0) return std::nullopt;
            if (reap(false)) return status_;
        }
        // Checked after the reap, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        // Sleeps of 200, 400, 800 µs and so on up to 10 ms notice short runs quickly without
        // spinning through long ones.
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}
std::optional<int> ChildProcess::exit_status() {
    std::lock_guard lock(mutex_);
    reap(false);
    return status_;
}

bool ChildProcess::crashed() {
    std::lock_guard lock(mutex_);
    reap(false);
    return status_ && signalled_;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    // An ended but unreaped child keeps its pid reserved, and the lock prevents a reap between
    // this check and the signal.
    if (pid_ > 0 && !reap(false)) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reap(false)) ::kill(pid_, SIGKILL);
}

// Asks with SIGTERM, then forces with SIGKILL, allowing grace for each, so it can take about twice
// that time. True also covers a child that was never started.
bool ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return true;
    terminate();
    if (wait_for(grace)) return true;
    kill();
    return wait_for(grace).has_value();
}

// Writes first and polls only when the pipe is full. This relies on a non-blocking descriptor, as
// start() sets up for stdin; a blocking one would wait inside write(), where stop is not asked.
// After false or a throw, part of the data may already be in the pipe.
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
            throw ProcessError(ProcessError::Reason::broken_pipe, "broken pipe");
        }
        if (n < 0 && errno != EAGAIN)
            throw ProcessError(ProcessError::Reason::io,
                               std::string("write: ") + std::strerror(errno));
        if (stop && stop()) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) < 0 && errno != EINTR)
            throw ProcessError(ProcessError::Reason::io,
                               std::string("poll: ") + std::strerror(errno));
    }
    return true;
}

std::size_t read_from_pipe(int fd, char* data, std::size_t size,
                           const std::function<bool()>& stop) {
    for (;;) {
        // A stopped call and end of data both give 0, so a caller that must tell them apart has to
        // ask stop itself.
        if (stop && stop()) return 0;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ProcessError(ProcessError::Reason::io,
                               std::string("poll: ") + std::strerror(errno));
        }
        if (r == 0) continue;
        ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw ProcessError(ProcessError::Reason::io,
                               std::string("read: ") + std::strerror(errno));
        }
        return static_cast<std::size_t>(n);
    }
}

bool read_lines(int fd, const std::function<void(const QByteArray&)>& onLine) {
    return read_bounded_lines(fd, std::numeric_limits<qsizetype>::max(), LongLine::Stop, onLine) ==
           LinesEnd::End;
}

// Splits the stream at line feeds and passes lines on without them. pending carries a line across
// reads, so it may be longer than buf. With a bound of 4 and a LongLine other than Stop,
// "abcdef\n" yields "abcd" and drops "ef".
LinesEnd read_bounded_lines(int fd, qsizetype maxLine, LongLine longLine,
                            const std::function<void(const QByteArray&)>& onLine) {
    QByteArray pending;
    bool skipping = false;  // inside a cut line, dropping bytes up to its line feed
    char buf[65536];
    LinesEnd end = LinesEnd::End;
    // Adds a piece of the current line; false when the line outgrew the bound.
    const auto take = [&](const char* data, qsizetype size) {
        if (skipping) return true;
        // Written as a subtraction because pending.size() + size could overflow when maxLine is
        // the largest qsizetype.
        if (size <= maxLine - pending.size()) {
            pending.append(data, size);
            return true;
        }
        if (longLine == LongLine::Stop) return false;
        pending.append(data, maxLine - pending.size());
        onLine(pending);
        pending.clear();
        skipping = true;
        return true;
    };
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            end = LinesEnd::Failed;
            break;
        }
        if (n == 0) break;
        qsizetype start = 0;
        for (qsizetype i = 0; i < n && end == LinesEnd::End; ++i) {
            if (buf[i] != '\n') continue;
            // take() may have delivered a cut line itself and set skipping, so the line is handed
            // on here only when it was not cut.
            if (!take(buf + start, i - start))
                end = LinesEnd::TooLong;
            else if (!skipping)
                onLine(pending);
            pending.clear();
            skipping = false;
            start = i + 1;
        }
        if (end == LinesEnd::End && !take(buf + start, n - start)) end = LinesEnd::TooLong;
        if (end != LinesEnd::End) break;
    }
    // A last line without a line feed still counts, even after a failed read; the start of a line
    // refused as too long does not.
    if (end != LinesEnd::TooLong && !pending.isEmpty()) onLine(pending);
    ::close(fd);
    return end;
}

// Returns at most maxBytes but keeps reading to the end, so the writer is not blocked by a full
// pipe. A read error ends it like end of data, with what was gathered so far.
QByteArray read_all(int fd, qsizetype maxBytes) {
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const qsizetype room = maxBytes - data.size();
        if (room > 0) data.append(buf, std::min<qsizetype>(room, n));
    }
    ::close(fd);
    return data;
}

QString find_on_path(const QString& name) {
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        // Shells take an empty PATH entry as the current folder; here it is passed over.
        if (dir.isEmpty()) continue;
        const QString candidate = QFile::decodeName(dir) + QLatin1Char('/') + name;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return {};
}

namespace {

// Reads fd until its end, handing every piece to take. Once abandoned is set
// it stops as soon as nothing more is waiting in the pipe. Closes fd.
void drain(int fd, const std::atomic<bool>& abandoned,
           const std::function<void(const char*, qsizetype)>& take) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit bounds how late a change of abandoned is noticed; once it is set, a
        // zero wait takes only what is already there.
        const int r = ::poll(&p, 1, abandoned ? 0 : 100);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) {
            if (abandoned) break;
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        take(buf, n);
    }
    ::close(fd);
}

}  // namespace

// Runs a program and gathers both output streams. Each has its own thread, because a child that
// fills one pipe would block while the parent read the other or waited for the exit. On timeout or
// cancellation the child gets SIGTERM and, 3 s later, SIGKILL. The result keeps the first
// maxOutput bytes of stdout but the last maxOutput bytes of stderr.
CapturedRun run_captured(const QString& program, const QStringList& args,
                         std::chrono::milliseconds timeout, const std::function<bool()>& cancelled,
                         qsizetype maxOutput, qsizetype stopPast) {
    ChildProcess child;
    child.start(program, args, ChildInput::Null);
    CapturedRun run;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> overflowed{false};
    std::atomic<qsizetype> total{0};
    const auto counted = [&](qsizetype n) {
        // Both streams count towards one total: with stopPast 100, 90 bytes read and 20 arriving
        // make 110 and trigger the kill. exchange lets just one of the two threads do it.
        if (stopPast > 0 && total.fetch_add(n) + n > stopPast && !overflowed.exchange(true))
            child.kill();
    };
    std::thread outReader([&, fd = child.take_stdout()] {
        drain(fd, abandoned, [&](const char* data, qsizetype n) {
            counted(n);
            const qsizetype room = maxOutput - run.out.size();
            if (room > 0) run.out.append(data, std::min(room, n));
        });
    });
    std::thread errReader([&, fd = child.take_stderr()] {
        drain(fd, abandoned, [&](const char* data, qsizetype n) {
            counted(n);
            run.err.append(data, n);
            // Trim only once twice the bound has gathered, so each byte moves at most once.
            if (run.err.size() > 2 * maxOutput) run.err.remove(0, run.err.size() - maxOutput);
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<int> status;
    for (;;) {
        if (cancelled && cancelled()) {
            run.cancelled = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            run.timed_out = true;
            break;
        }
        // Short slices let cancelled be asked again during a long wait.
        const auto slice = std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(250), deadline - now);
        status = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(slice));
        if (status) break;
    }
    if (!status) {
        child.terminate();
        if (!child.wait_for(std::chrono::seconds(3))) {
            child.kill();
            child.wait_for(std::chrono::seconds(3));
        }
    }
    // A child that ended by itself is read to the end of its output, however
    // long a grandchild that inherited the pipes keeps them open; one this
    // run stopped is read only as far as it got.
    if (!status || overflowed) abandoned = true;
    // The threads write into run by reference, so both must have ended before it is trimmed and
    // returned.
    outReader.join();
    errReader.join();
    // Between trims err may hold up to twice the bound, so the excess at the front goes here.
    if (run.err.size() > maxOutput) run.err.remove(0, run.err.size() - maxOutput);
    run.overflowed = overflowed;
    run.status = child.exit_status().value_or(-1);
    run.crashed = child.crashed();
    return run;
}

}  // namespace talvenor
