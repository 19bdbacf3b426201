// Writing below the project folder without ever following a link: each folder
// of a path is opened relative to the one before it (O_DIRECTORY|O_NOFOLLOW),
// and the file is created and renamed inside the last opened folder, so a
// folder swapped for a link while a write runs cannot send it elsewhere.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/safe_file.h"

namespace talvenor::core {

class ConfinedDir {
  public:
    // Opens root and then each of components below it; missing folders are
    // created owner-only. Throws ToolError("path_not_allowed") at a link or a
    // non-folder, ToolError("store_error") on other failures.
    static ConfinedDir open(const QString& root, const QStringList& components);

    // Replaces name inside the opened folder atomically and durably.
    void replace(const QString& name, const QByteArray& bytes, unsigned mode = 0644) const;
    int fd() const { return fd_.get(); }

  private:
    explicit ConfinedDir(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace talvenor::core
