/*
 * Reads client-staged files through the project store and turns a refused path or a failed read
 * into a ToolError that carries the path.
 */
#include "kinds/staged_input.h"

#include "base/safe_file.h"
#include "tool_error.h"

namespace talvenor::core {

QByteArray read_staged(const ProjectStore& store, const std::string& relative, qint64 limit) {
    const QString rel = QString::fromStdString(relative);
    // The exact match refuses the folder itself; the slash in the prefix test lets a name such as
    // .talvenorx through.
    if (!is_safe_relative_path(rel) || rel == ".talvenor" || rel.startsWith(".talvenor/"))
        throw ToolError("path_not_allowed",
                        "A staged input is named by a relative path inside the project, outside "
                        ".talvenor.",
                        Json{{"path", relative}});
    try {
        return store.read_relative(relative, limit);
    } catch (const SafeFileError& e) {
        throw ToolError("input_not_found",
                        "The staged file " + relative + " cannot be read: " + e.what(),
                        Json{{"path", relative}});
    }
}

std::string file_name_of(const std::string& relative) {
    const auto slash = relative.rfind('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace talvenor::core
