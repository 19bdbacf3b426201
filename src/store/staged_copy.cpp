/*
 * Copies a picked file into a staging folder so that the final name appears only for a complete,
 * unchanged copy. The source is matched against its recorded identity before reading and again
 * after the last block, and a failure in between or later removes the temporary file and rethrows.
 * The order matters: copy, recheck, flush, hook, then hard link.
 */
#include "store/staged_copy.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "store/session_error.h"

namespace talvenor {

namespace detail {
namespace {
void (*g_probe)(const char*) = nullptr;
}
void set_staging_probe(void (*p)(const char*)) {
    g_probe = p;
}
void staging_probe(const char* stage) {
    if (g_probe) g_probe(stage);
}
}  // namespace detail

QByteArray run_staged_copy(const StagedCopy& job) {
    OpenedFile in;
    try {
        in = open_regular_nofollow(job.source);
    } catch (const SafeFileError&) {
        throw SessionError(job.messages.changed_after_pick);
    }
    if (!in.identity.same_file(job.recorded) || in.identity.size != job.recorded.size)
        throw SessionError(job.messages.changed_after_pick);

    bool created = false;
    QByteArray head;
    try {
        UniqueFd out = create_exclusive_at(job.folder_fd, job.temporary_name);
        // Set only once creation has succeeded, so a clash with an existing temporary name does
        // not delete that other file.
        created = true;
        detail::staging_probe("opened");
        std::vector<char> buf(1 << 20);
        std::int64_t total = 0;
        for (;;) {
            // Never ask for more than one byte past the limit.
            const std::int64_t room = job.limit + 1 - total;
            const auto n = static_cast<qsizetype>(
                read_some(in.fd.get(), buf.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(room, buf.size()))));
            if (n == 0) break;
            total += n;
            // With a limit of 10 the first read asks for at most 11 bytes; an eleventh makes total
            // 11 and is refused before it is written.
            if (total > job.limit) throw SessionError(job.messages.too_large);
            if (head.size() < 16) head.append(buf.data(), std::min<qsizetype>(16 - head.size(), n));
            write_all(out.get(), buf.data(), static_cast<std::size_t>(n));
            if (room - n <= 0) break;
        }
        // Modification time is first compared here, so a same-size rewrite made before the open is
        // caught too.
        const FileIdentity after = identity_of(in.fd.get());
        if (total != job.recorded.size || after.size != job.recorded.size ||
            after.mtime_ns != job.recorded.mtime_ns)
            throw SessionError(job.messages.changed_during_copy);
        fsync_fd(out.get());
        out.close();
        detail::staging_probe("copied");
        if (job.before_publish) job.before_publish(head);
        link_at(job.folder_fd, job.temporary_name, job.final_name);
    } catch (...) {
        if (created) unlink_at_quietly(job.folder_fd, job.temporary_name);
        throw;
    }
    unlink_at_quietly(job.folder_fd, job.temporary_name);
    return head;
}

}  // namespace talvenor
