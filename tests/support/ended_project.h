// A project left behind by a writer that ended: one new document with a
// title, the session file closed. Tests open it as a person opens old work.
#pragma once

#include <QDir>
#include <QString>
#include <chrono>
#include <string>

#include "raw_mcp.h"

namespace talvenor::test {

// Makes the folder, a document titled title in it, and ends the writer.
inline bool end_a_project(const QString& project, const std::string& title) {
    if (!QDir().mkpath(project)) return false;
    RawMcp owner(project);
    owner.initialize("talvenor-desktop", true);
    owner.tool("doc", Json{{"action", "new"}, {"title", title}});
    owner.close_input();
    return owner.process().wait_for(std::chrono::seconds(10)).has_value();
}

}  // namespace talvenor::test
