// Reading one recording artifact (manifest or snapshot) as an ordinary,
// unlinked regular file below the project root.
#include <QDir>

#include "base/paths.h"
#include "base/safe_walk.h"
#include "recording/files/recording_files.h"

namespace talvenor {

// Returns the artifact's bytes, at least 1 and at most maximum of them; an empty file is refused.
// Path faults and read failures caught here come out as RecordingError.
QByteArray _safe_file(const QString& root, const QString& path, std::int64_t maximum) {
    const QString base = resolved_path(root);
    const QString target = lexical_absolute(path);
    if (target == base) throw RecordingError("Recording artifact must be an ordinary file");
    // The trailing slash makes this a folder test: with base /a/project, /a/project2/x does not
    // match /a/project/. A root of / already ends in one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!target.startsWith(prefix))
        throw RecordingError("Recording artifact escapes the selected project");
    const QStringList parts = target.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);

    WalkedFile file;
    try {
        file = open_below_nofollow(base, parts);
    } catch (const WalkError& e) {
        switch (e.fault()) {
            case WalkFault::Missing:
                throw RecordingError("Recording artifact is missing");
            case WalkFault::LinkOrSpecial:
                throw RecordingError("Recording artifacts cannot use links or special paths");
            case WalkFault::NotOrdinary:
                throw RecordingError("Recording artifacts must be ordinary unlinked files");
            // Io leaves the switch and shares the general message below it.
            case WalkFault::Io:
                break;
        }
        throw RecordingError("Recording artifact cannot be read safely");
    }
    const FileIdentity& seen = file.seen;
    const FileIdentity& opened = file.opened;
    // A link count other than 1 means the file has another name or none. Identity and size must
    // also agree between the seen and the opened file, so a swap between the two is refused.
    if (!opened.regular || opened.links != 1 || !opened.same_file(seen) ||
        opened.size != seen.size || opened.size < 1 || opened.size > maximum)
        throw RecordingError("Recording artifact is not a bounded regular file");
    QByteArray bytes;
    try {
        bytes = read_at_most(file.fd.get(), maximum, opened.size);
    } catch (const WalkError&) {
        throw RecordingError("Recording artifact cannot be read safely");
    }
    // A file that shrank during the read gives fewer bytes than its recorded size and is refused
    // here.
    if (bytes.size() != opened.size || bytes.size() > maximum)
        throw RecordingError("Recording artifact changed while reading");
    return bytes;
}

}  // namespace talvenor
