#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFileInfo>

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

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void ChildProcess::start(const QString& program, const QStringList& args, StdinMode in) {
    ignore_sigpipe();
    if (pid_ > 0) throw ProcessError("process already started");
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {inPipe, outPipe, errPipe})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) ::close(p[i]);
    };
    if ((in == StdinMode::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        closeAll();
        throw ProcessError(std::string("cannot create pipes: ") + std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in == StdinMode::Pipe)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal dispositions (SIGPIPE included).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const QByteArray prog = QFile::encodeName(program);
    std::vector<QByteArray> argBytes;
    argBytes.push_back(prog);
    for (const QString& a : args) argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeAll();
        throw ProcessError("cannot start " + prog.toStdString() + ": " + std::strerror(rc));
    }
    pid_ = pid;
    if (in == StdinMode::Pipe) {
        ::close(inPipe[0]);
        in_ = inPipe[1];
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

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
    std::lock_guard lock(mutex_);
    if (in_ < 0) return false;
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(in_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ChildProcess::close_stdin() {
    std::lock_guard lock(mutex_);
    if (in_ < 0) return false;
    const int rc = ::close(in_);
    in_ = -1;
    return rc == 0;
}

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
            status_ = 128 + WTERMSIG(st);
        } else {
            status_ = WEXITSTATUS(st);
        }
        return true;
    }
    if (r < 0) status_ = -1;  // not our child any more: treat as ended
    return r < 0;
}

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    return pid_ > 0 && !reap(false);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (pid_ <= 0) return std::nullopt;
            if (reap(false)) return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    if (pid_ > 0 && !reap(false)) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reap(false)) ::kill(pid_, SIGKILL);
}

bool ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return true;
    terminate();
    if (wait_for(grace)) return true;
    kill();
    return wait_for(grace).has_value();
}

bool read_lines(int fd, const std::function<void(const QByteArray&)>& onLine) {
    return read_bounded_lines(fd, std::numeric_limits<qsizetype>::max(), LongLine::Stop, onLine) == LinesEnd::End;
}

LinesEnd read_bounded_lines(int fd, qsizetype maxLine, LongLine longLine,
                            const std::function<void(const QByteArray&)>& onLine) {
    QByteArray pending;
    bool skipping = false;  // inside a cut line, dropping bytes up to its line feed
    char buf[65536];
    LinesEnd end = LinesEnd::End;
    // Adds a piece of the current line; false when the line outgrew the bound.
    const auto take = [&](const char* data, qsizetype size) {
        if (skipping) return true;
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
            if (!take(buf + start, i - start)) end = LinesEnd::TooLong;
            else if (!skipping) onLine(pending);
            pending.clear();
            skipping = false;
            start = i + 1;
        }
        if (end == LinesEnd::End && !take(buf + start, n - start)) end = LinesEnd::TooLong;
        if (end != LinesEnd::End) break;
    }
    if (end != LinesEnd::TooLong && !pending.isEmpty()) onLine(pending);
    ::close(fd);
    return end;
}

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

QByteArray read_tail(int fd, qsizetype maxBytes) {
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, n);
        // Trim only once twice the bound has gathered, so each byte moves at most once.
        if (data.size() > 2 * maxBytes) data.remove(0, data.size() - maxBytes);
    }
    if (data.size() > maxBytes) data.remove(0, data.size() - maxBytes);
    ::close(fd);
    return data;
}

QString find_on_path(const QString& name) {
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        if (dir.isEmpty()) continue;
        const QString candidate = QFile::decodeName(dir) + QLatin1Char('/') + name;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return {};
}

CapturedRun run_captured(const QString& program, const QStringList& args, std::chrono::milliseconds timeout,
                         const std::function<bool()>& cancelled, qsizetype maxOutput) {
    ChildProcess child;
    child.start(program, args, StdinMode::Null);
    CapturedRun run;
    std::thread outReader([&run, fd = child.take_stdout(), maxOutput] { run.out = read_all(fd, maxOutput); });
    std::thread errReader([&run, fd = child.take_stderr(), maxOutput] { run.err = read_tail(fd, maxOutput); });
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
        const auto slice = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250), deadline - now);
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
    // A grandchild that inherited the pipes could keep them open; the
    // readers end when the last writer goes.
    outReader.join();
    errReader.join();
    run.status = child.exit_status().value_or(-1);
    run.crashed = child.crashed();
    return run;
}

}  // namespace talvenor
