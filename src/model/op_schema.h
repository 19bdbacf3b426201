// The shape of every document operation of every kind, in one table: the
// writer checks each operation of an apply against it (and names the index,
// the operation, the field and the rule it broke), and the tool list's item
// schemas are generated from the same rows, so the two cannot drift.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace talvenor::ops {

enum class Type { integer, number, string, boolean, object, array, any };
// Text formats with both a JSON Schema pattern and a checker.
enum class Format { none, identifier, opaque_colour, fill, sha256 };

struct Field {
    std::string name;
    Type type = Type::any;
    bool required = false;
    // Integers and numbers: the value; arrays: the entry count; objects: the member count.
    std::optional<double> min = std::nullopt, max = std::nullopt;
    Json choices = Json::array();  // allowed values, when not empty
    Format format = Format::none;
    bool nullable = false;  // null is accepted as "absent"
    std::string description = {};
    std::vector<Field> members = {};  // object members (closed unless `open`)
    std::vector<Field> items = {};    // array: the one rule every entry follows
    bool open = false;
};

struct Operation {
    std::string op;
    std::string description;
    std::vector<Field> fields;
};

struct OperationSet {
    std::string key;  // the apply argument: ops, pixel_ops, music_ops, audio_ops
    std::string mode;
    bool closed = true;  // operations take no members beyond their fields
    std::vector<Operation> operations;
};

// Builders for the kinds' rows: a required field of each type; `optional`
// turns one into an optional one.
Field field(std::string name, Type type, bool required = true);
Field integer(std::string name, double lo, double hi, std::string description = {});
Field number(std::string name, double lo, double hi, std::string description = {});
Field text(std::string name, std::string description = {});
Field identifier(std::string name, std::string description = {});
Field boolean(std::string name, std::string description = {});
Field object(std::string name, std::vector<Field> members, std::string description = {});
Field list(std::string name, Field item, double lo, double hi, std::string description = {});
Field optional(Field f);

// The JSON Schema of one entry of the list: a oneOf over the operations.
Json items_schema(const OperationSet& set);

struct Refusal {
    std::size_t index = 0;
    std::string op;     // empty when the entry names no known operation
    std::string field;  // dotted path inside the operation, empty for the entry itself
    std::string
        rule;  // "required", "type", "minimum", "maximum", "enum", "format", "unknown", "count"
    std::string message;  // "pixel_ops[2] line: layer_id is required"
    Json details() const;
};

// Checks the shape of entry `index` of the list; nullopt when it fits a row.
std::optional<Refusal> check_operation(const OperationSet& set, std::size_t index, const Json& op);

}  // namespace talvenor::ops
