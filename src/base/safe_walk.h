// Opening a file below a trusted folder by walking its path one component at a
// time relative to the previous folder's descriptor, so that no symbolic link,
// special file or swapped folder anywhere below the folder can redirect the read.
#pragma once

#include <QStringList>

#include "base/safe_file.h"

namespace talvenor {

// Why a walk refused, in the order a walk can fail.
enum class WalkFault {
    Missing,        // a component does not exist
    LinkOrSpecial,  // a symbolic link, or a non-folder where a folder is needed
    NotOrdinary,    // the last component is not a regular file with exactly one link
    Io,             // any operating-system failure while opening
};

class WalkError : public std::runtime_error {
  public:
    WalkError(WalkFault fault, const std::string& what) : std::runtime_error(what), fault_(fault) {}
    WalkFault fault() const { return fault_; }

  private:
    WalkFault fault_;
};

struct WalkedFile {
    UniqueFd fd;
    FileIdentity seen;    // status of the last component before opening (never followed)
    FileIdentity opened;  // status of the opened descriptor
};

// Walks `components` below `root` (an existing, already resolved folder):
// every component's own status is read without following links, each folder
// is opened relative to its parent with O_NOFOLLOW, and the last component,
// which must be a regular file with one hard link, is opened read-only,
// non-blocking and without following links. The caller compares `opened`
// with `seen` to catch a swap between the look and the open.
WalkedFile open_below_nofollow(const QString& root, const QStringList& components);

// Reads at most maxBytes + 1 bytes from fd (from its current position), so
// that a file that grew past its limit is noticed by the caller. expectedSize
// only sizes the first allocation.
QByteArray read_at_most(int fd, std::int64_t maxBytes, std::int64_t expectedSize = 0);

}  // namespace talvenor
