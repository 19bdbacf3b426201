/*
 * Keeps the user's extra invocation names in a JSON file and merges them with a fixed built-in
 * list. The command reads the whole custom list, changes it in memory, replaces the file and
 * prints the resulting state as JSON. Built-in names are never written to the file; they are added
 * again whenever a result is assembled. The command reports a damaged file as an error, while the
 * lookup of effective names falls back to the built-ins.
 */
#include "aliases.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdio>

#include "base/safe_file.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

constexpr int kMaxCustom = 64;
constexpr int kMaxNameLength = 40;

Json builtins() {
    return Json::array({Json{{"locale", "ko"}, {"names", Json::array({"탈베노르", "탈베"})}},
                        Json{{"locale", "en"}, {"names", Json::array({"Talvenor"})}},
                        Json{{"locale", "ja"}, {"names", Json::array({"タルベノール"})}},
                        Json{{"locale", "zh"}, {"names", Json::array({"塔尔维诺"})}}});
}

QStringList builtin_names() {
    QStringList out;
    for (const Json& b : builtins())
        for (const Json& n : b["names"]) out << QString::fromStdString(n.get<std::string>());
    return out;
}

QStringList read_custom() {
    const QString path = aliases_file();
    // No file yet means no custom names, which is a normal state and not damage.
    if (!look(path)) return {};
    const Json j = parse_json(read_regular_limited(path, 1024 * 1024), DuplicateKeys::Refuse);
    const Json* custom = member(j, "custom");
    // One malformed part refuses the whole file, so a later add cannot overwrite it with a partly
    // read list.
    if (!j.is_object() || j.value("kind", "") != "talvenor.aliases" || !custom ||
        !custom->is_array())
        throw ToolError("aliases_damaged",
                        "The alias file " + path.toStdString() + " is damaged; reset it.");
    QStringList out;
    for (const Json& n : *custom) {
        if (!n.is_string())
            throw ToolError("aliases_damaged",
                            "The alias file " + path.toStdString() + " is damaged; reset it.");
        out << QString::fromStdString(n.get<std::string>());
    }
    return out;
}

void write_custom(const QStringList& names) {
    Json list = Json::array();
    for (const QString& n : names) list.push_back(n.toStdString());
    const QString path = aliases_file();
    // The folder may not exist before the first write, so it is made before the file is replaced.
    make_private_dirs(QFileInfo(path).absolutePath());
    atomic_replace(path,
                   QByteArray::fromStdString(dump_pretty(
                       Json{{"kind", "talvenor.aliases"}, {"version", 1}, {"custom", list}})),
                   0600);
}

// Names compare the way people read them: composed, trimmed, case-folded.
QString normalize(const QString& raw) {
    // This form is what gets stored, so the user's capitalisation is kept; folding happens only
    // when names are compared.
    return raw.normalized(QString::NormalizationForm_C).trimmed();
}
QString fold(const QString& name) {
    return name.toCaseFolded();
}

void validate(const QString& name) {
    if (name.isEmpty()) throw ToolError("invalid_alias", "An alias cannot be empty.");
    // Counts code points, not UTF-16 units: an emoji outside the basic plane counts as one here
    // but as two in name.size(). 40 pass, 41 are refused.
    if (name.toUcs4().size() > kMaxNameLength)
        throw ToolError("invalid_alias",
                        "An alias has at most " + std::to_string(kMaxNameLength) + " characters.");
    // The format category includes zero-width characters, which could make two names look the same
    // yet compare as different.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            throw ToolError("invalid_alias", "An alias cannot contain control characters.");
}

// Lists built-ins first in the effective names, then custom names in stored order. It does not
// remove duplicates; the add action refuses them beforehand.
Json result(const QStringList& custom) {
    Json customJson = Json::array(), effective = Json::array();
    for (const QString& n : builtin_names()) effective.push_back(n.toStdString());
    for (const QString& n : custom) {
        customJson.push_back(n.toStdString());
        effective.push_back(n.toStdString());
    }
    return Json{{"ok", true},
                {"canonical_id", "talvenor"},
                {"path", aliases_file().toStdString()},
                {"builtins", builtins()},
                {"custom", customJson},
                {"effective", effective}};
}

void print(const Json& j) {
    const std::string text = dump_pretty(j) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

QString aliases_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/talvenor-core/aliases.json";
}

// An unreadable or damaged alias file must not take the built-in names away, so errors here leave
// the custom list empty.
Json effective_invocation_names() {
    QStringList custom;
    try {
        custom = read_custom();
    } catch (const std::exception&) {
    }
    return result(custom)["effective"];
}

int run_aliases_command(const QStringList& rawArgs) {
    QStringList args = rawArgs;
    // Removed before the arguments are counted, so the flag may stand anywhere: "add X --json"
    // still counts as two.
    args.removeAll(QStringLiteral("--json"));  // the output is always JSON
    const QString action = args.value(0);
    const bool needsName = action == "add" || action == "remove";
    // With no arguments, value(0) gives an empty action, which also ends here. Usage errors return
    // 2, failed actions 1.
    if (!(needsName || action == "list" || action == "reset") ||
        args.size() != (needsName ? 2 : 1)) {
        std::fputs("usage: talvenor-core aliases list|reset|add <name>|remove <name> [--json]\n",
                   stderr);
        return 2;
    }
    try {
        if (action == "reset") {
            // Writes without reading first, so reset also works when the existing file is damaged.
            write_custom({});
            print(result({}));
            return 0;
        }
        QStringList custom = read_custom();
        if (action == "add") {
            const QString name = normalize(args[1]);
            validate(name);
            QStringList taken = builtin_names() + custom;
            // Compares against built-in and custom names together, so adding "talvenor" is refused
            // because of the built-in "Talvenor".
            for (const QString& t : taken)
                if (fold(t) == fold(name))
                    throw ToolError("alias_exists", "\"" + name.toStdString() +
                                                        "\" is already an invocation name.");
            // Checked before appending: with 63 names stored one more fits, with 64 it is refused.
            if (custom.size() >= kMaxCustom)
                throw ToolError("too_many_aliases",
                                "At most " + std::to_string(kMaxCustom) + " aliases can be kept.");
            custom << name;
            write_custom(custom);
        } else if (action == "remove") {
            const QString name = normalize(args[1]);
            const qsizetype before = custom.size();
            // Removes every entry that folds to the same name, so the capitalisation given need
            // not match the stored one.
            custom.removeIf([&](const QString& n) { return fold(n) == fold(name); });
            if (custom.size() == before) {
                // Only selects the message; either way nothing was removed and the file stays
                // untouched.
                const bool builtin = builtin_names().contains(name, Qt::CaseInsensitive);
                throw ToolError("alias_unknown", builtin ? "Built-in names cannot be removed."
                                                         : "\"" + name.toStdString() +
                                                               "\" is not one of your aliases.");
            }
            write_custom(custom);
        }
        print(result(custom));
        return 0;
    } catch (const std::exception& e) {
        // Failures also go to stdout as JSON, so a caller can parse the same stream and check
        // "ok".
        print(Json{{"ok", false},
                   {"canonical_id", "talvenor"},
                   {"path", aliases_file().toStdString()},
                   {"error", Json{{"message", e.what()}}}});
        return 1;
    }
}

}  // namespace talvenor::core
