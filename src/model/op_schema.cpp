/*
 * Turns one description of operations into two things: a JSON Schema to publish and a checker that
 * enforces the same rules. The builder functions assemble trees of Field; items_schema walks them
 * through field_schema, and check_operation walks them through check_field, both recursing into
 * object members and list items. A new rule on Field has to be handled in both walks, or the
 * schema and the checks drift apart. Checking stops at the first broken rule, which travels up as
 * a Broken and leaves as a Refusal.
 */
#include "model/op_schema.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "model/identifier.h"
#include "model/json_rules.h"

namespace talvenor::ops {

namespace {

bool is_hex(char c, bool lower_only) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (!lower_only && c >= 'A' && c <= 'F');
}

// Each pattern has to accept the same text as fits_format does for that format, since callers see
// one and are held to the other. A null result means the schema carries no pattern.
const char* pattern_of(Format f) {
    switch (f) {
        case Format::identifier:
            return "^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$";
        case Format::opaque_colour:
            return "^#[0-9A-Fa-f]{6}[fF]{2}$";
        case Format::fill:
            return "^(#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})|none)$";
        case Format::sha256:
            return "^[0-9a-f]{64}$";
        case Format::none:
            break;
    }
    return nullptr;
}

const char* format_rule(Format f) {
    switch (f) {
        case Format::identifier:
            return "an identifier (a letter or digit, then up to 63 letters, digits, '_', '.' or "
                   "'-')";
        case Format::opaque_colour:
            return "an opaque colour #rrggbbff";
        case Format::fill:
            return "#rrggbb, #rrggbbaa or none";
        case Format::sha256:
            return "64 lowercase hexadecimal digits";
        case Format::none:
            break;
    }
    return "";
}

bool fits_format(Format f, const std::string& s) {
    switch (f) {
        case Format::identifier:
            return is_document_identifier(s);
        case Format::opaque_colour:
            // The length test comes first, because the iterators and indexes after it need all
            // nine characters. #12ab34FF passes; #12ab3480 fails on its last two digits, the
            // alpha.
            return s.size() == 9 && s[0] == '#' &&
                   std::all_of(s.begin() + 1, s.begin() + 7,
                               [](char c) { return is_hex(c, false); }) &&
                   (s[7] == 'f' || s[7] == 'F') && (s[8] == 'f' || s[8] == 'F');
        case Format::fill:
            return s == "none" ||
                   ((s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                    std::all_of(s.begin() + 1, s.end(), [](char c) { return is_hex(c, false); }));
        case Format::sha256:
            // Only lower case is allowed, so a digest has a single spelling and can be compared as
            // plain text.
            return s.size() == 64 &&
                   std::all_of(s.begin(), s.end(), [](char c) { return is_hex(c, true); });
        case Format::none:
            break;
    }
    return true;
}

std::string number_text(double v) {
    // Whole values print without a decimal point, 16.0 as 16. The size limit keeps the cast within
    // long long; larger values, fractions and non-finite values go to the stream, which prints six
    // significant digits by default.
    if (std::floor(v) == v && std::fabs(v) < 9.0e15)
        return std::to_string(static_cast<long long>(v));
    std::ostringstream out;
    out << v;
    return out.str();
}

// Whole bounds appear in the schema as integers even for a number field, 1 rather than 1.0. A
// fraction is kept only for Type::number; bounds of integer fields and counts should be whole, as
// the cast drops the rest.
Json bound(double v, Type t) {
    if (t == Type::number && std::floor(v) != v) return Json(v);
    return Json(static_cast<long long>(v));
}

Json field_schema(const Field& f) {
    Json s = Json::object();
    switch (f.type) {
        case Type::integer:
        case Type::number:
            s["type"] = f.type == Type::integer ? "integer" : "number";
            if (f.min) s["minimum"] = bound(*f.min, f.type);
            if (f.max) s["maximum"] = bound(*f.max, f.type);
            break;
        case Type::string:
            s["type"] = "string";
            if (const char* p = pattern_of(f.format)) s["pattern"] = p;
            break;
        case Type::boolean:
            s["type"] = "boolean";
            break;
        case Type::object: {
            s["type"] = "object";
            Json props = Json::object();
            Json required = Json::array();
            for (const Field& m : f.members) {
                props[m.name] = field_schema(m);
                if (m.required) required.push_back(m.name);
            }
            // Empty lists are left out, so an open object without members accepts any object.
            if (!props.empty()) s["properties"] = props;
            if (!required.empty()) s["required"] = required;
            if (!f.open) s["additionalProperties"] = false;
            // On an object, min counts the members present: with min 1 and every member optional,
            // {} is still refused.
            if (f.min) s["minProperties"] = static_cast<long long>(*f.min);
            break;
        }
        case Type::array:
            s["type"] = "array";
            // Only the first element of items is read, and list stores exactly one. Without it the
            // entries may be anything.
            if (!f.items.empty()) s["items"] = field_schema(f.items.front());
            if (f.min) s["minItems"] = static_cast<long long>(*f.min);
            if (f.max) s["maxItems"] = static_cast<long long>(*f.max);
            break;
        case Type::any:
            break;
    }
    if (!f.choices.empty()) s["enum"] = f.choices;
    // Wrapping happens after the enum is set, so null is allowed beside the choices instead of
    // being refused by them. The description is added afterwards and so sits on the outer schema.
    if (f.nullable) s = Json{{"anyOf", Json::array({s, Json{{"type", "null"}}})}};
    if (!f.description.empty()) s["description"] = f.description;
    return s;
}

const char* type_rule(Type t) {
    switch (t) {
        case Type::integer:
            return "an integer";
        case Type::number:
            return "a number";
        case Type::string:
            return "text";
        case Type::boolean:
            return "true or false";
        case Type::object:
            return "an object";
        case Type::array:
            return "a list";
        case Type::any:
            break;
    }
    return "a value";
}

// At least one bound must be set, because the last branch reads max without testing it. Bounds 1
// and 8 with the unit "entries" give "from 1 to 8 entries".
std::string range_text(const Field& f, const char* unit) {
    std::string s;
    if (f.min && f.max)
        s = "from " + number_text(*f.min) + " to " + number_text(*f.max);
    else if (f.min)
        s = "at least " + number_text(*f.min);
    else
        s = "at most " + number_text(*f.max);
    return unit[0] ? s + " " + unit : s;
}

std::string names_of(const std::vector<Field>& fields) {
    std::string s;
    for (const Field& f : fields) s += (s.empty() ? "" : ", ") + f.name;
    return s;
}

// A failure inside one field: the path to it, a short rule name for programs and a sentence for
// people. check_operation adds the operation's index and name.
struct Broken {
    std::string field, rule, text;
};

// The first rule `v` breaks as field `path`, or nullopt.
std::optional<Broken> check_field(const Field& f, const Json& v, const std::string& path) {
    // An allowed null skips every later rule. Any other null goes on to the type test, which only
    // Type::any lets through.
    if (v.is_null() && f.nullable) return std::nullopt;
    auto broken = [&](const char* rule, std::string text) {
        return Broken{path, rule, path + " must be " + std::move(text)};
    };
    // The type is settled first, since the reads of numbers and strings below rely on it.
    bool typed = true;
    switch (f.type) {
        case Type::integer:
            // Refuses 3.0, which JSON holds as a floating-point number, and unsigned values beyond
            // the int64 maximum.
            typed = rules::integer(v).has_value();
            break;
        case Type::number:
            typed = v.is_number();
            break;
        case Type::string:
            typed = v.is_string();
            break;
        case Type::boolean:
            typed = v.is_boolean();
            break;
        case Type::object:
            typed = v.is_object();
            break;
        case Type::array:
            typed = v.is_array();
            break;
        case Type::any:
            break;
    }
    if (!typed) return broken("type", type_rule(f.type));
    // Compared as JSON values, so choices need not be text. In the message, strings appear bare
    // and other values as JSON.
    if (!f.choices.empty() && std::find(f.choices.begin(), f.choices.end(), v) == f.choices.end()) {
        std::string list;
        for (const Json& c : f.choices)
            list += (list.empty() ? "" : ", ") + (c.is_string() ? c.get<std::string>() : c.dump());
        return broken("enum", "one of " + list);
    }
    if (f.type == Type::integer || f.type == Type::number) {
        const double d = v.get<double>();
        // NaN compares false against both bounds and would slip past them, so finiteness is tested
        // before the range.
        if (f.type == Type::number && !std::isfinite(d)) return broken("type", "a finite number");
        if (f.min && d < *f.min) return broken("minimum", range_text(f, ""));
        if (f.max && d > *f.max) return broken("maximum", range_text(f, ""));
    }
    if (f.type == Type::string && !fits_format(f.format, v.get_ref<const std::string&>()))
        return broken("format", format_rule(f.format));
    if (f.type == Type::array) {
        const auto n = static_cast<double>(v.size());
        if ((f.min && n < *f.min) || (f.max && n > *f.max))
            return broken("count", "a list of " + range_text(f, "entries"));
        // The path grows with each level: a bad x in the third entry of points is reported as
        // points[2].x.
        if (!f.items.empty())
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto b =
                        check_field(f.items.front(), v[i], path + "[" + std::to_string(i) + "]"))
                    return b;
    }
    if (f.type == Type::object) {
        // This size includes keys that are not members; a closed object refuses those further
        // down.
        if (f.min && static_cast<double>(v.size()) < *f.min)
            return broken("count", "an object of at least " + number_text(*f.min) + " of " +
                                       names_of(f.members));
        // Declared members are checked before stray keys, so a missing required member is reported
        // ahead of an unknown one.
        for (const Field& m : f.members) {
            const Json* value = member(v, m.name);
            if (!value) {
                if (m.required)
                    return Broken{path + "." + m.name, "required",
                                  path + "." + m.name + " is required"};
                continue;
            }
            if (auto b = check_field(m, *value, path + "." + m.name)) return b;
        }
        if (!f.open)
            for (auto it = v.begin(); it != v.end(); ++it)
                if (std::none_of(f.members.begin(), f.members.end(),
                                 [&](const Field& m) { return m.name == it.key(); }))
                    return Broken{
                        path + "." + it.key(), "unknown",
                        path + "." + it.key() + " is not a member (" + names_of(f.members) + ")"};
    }
    return std::nullopt;
}

}  // namespace

// Common base of the builders; bounds, format, choices and the other settings keep their defaults
// until a builder or the caller changes them.
Field field(std::string name, Type type, bool required) {
    Field f;
    f.name = std::move(name);
    f.type = type;
    f.required = required;
    return f;
}

Field integer(std::string name, double lo, double hi, std::string description) {
    Field f = field(std::move(name), Type::integer);
    f.min = lo;
    f.max = hi;
    f.description = std::move(description);
    return f;
}

// Differs from an integer field only in its type, so both bounds are inclusive here too, and
// fractional ones survive into the schema.
Field number(std::string name, double lo, double hi, std::string description) {
    Field f = integer(std::move(name), lo, hi, std::move(description));
    f.type = Type::number;
    return f;
}

Field text(std::string name, std::string description) {
    Field f = field(std::move(name), Type::string);
    f.description = std::move(description);
    return f;
}

Field identifier(std::string name, std::string description) {
    Field f = text(std::move(name), std::move(description));
    f.format = Format::identifier;
    return f;
}

Field boolean(std::string name, std::string description) {
    Field f = field(std::move(name), Type::boolean);
    f.description = std::move(description);
    return f;
}

// Sets neither a minimum member count nor openness; a caller that needs them changes the returned
// Field.
Field object(std::string name, std::vector<Field> members, std::string description) {
    Field f = field(std::move(name), Type::object);
    f.members = std::move(members);
    f.description = std::move(description);
    return f;
}

// lo and hi bound the number of entries, not their values. The item's own name appears in neither
// the schema nor the error paths, which use the entry's index.
Field list(std::string name, Field item, double lo, double hi, std::string description) {
    Field f = field(std::move(name), Type::array);
    f.items.push_back(std::move(item));
    f.min = lo;
    f.max = hi;
    f.description = std::move(description);
    return f;
}

// Meant to wrap another builder's result. It only permits absence: a value that is present is
// still checked in full, and null is refused unless the field is nullable or its type lets null
// through.
Field optional(Field f) {
    f.required = false;
    return f;
}

// Gives one variant per operation. The constant op keeps variants apart, as oneOf demands exactly
// one match; this holds while each operation name occurs once in the set.
Json items_schema(const OperationSet& set) {
    Json variants = Json::array();
    for (const Operation& o : set.operations) {
        Json props{{"op", Json{{"type", "string"}, {"const", o.op}}}};
        Json required = Json::array({"op"});
        for (const Field& f : o.fields) {
            props[f.name] = field_schema(f);
            if (f.required) required.push_back(f.name);
        }
        Json s{{"type", "object"}, {"title", o.op}};
        if (!o.description.empty()) s["description"] = o.description;
        s["properties"] = props;
        s["required"] = required;
        if (set.closed) s["additionalProperties"] = false;
        variants.push_back(std::move(s));
    }
    return Json{{"type", "object"}, {"oneOf", variants}};
}

// Empty names become null: op is empty when no known operation was recognised, and field is empty
// when the entry was not an object at all.
Json Refusal::details() const {
    return Json{{"index", index},
                {"op", op.empty() ? Json(nullptr) : Json(op)},
                {"field", field.empty() ? Json(nullptr) : Json(field)},
                {"rule", rule}};
}

// Checks run from the outside in: the entry's shape, its op, the declared fields in their order,
// then stray keys. Each step relies on the one before, since members can be looked up only in an
// object and fields only once the operation is known.
std::optional<Refusal> check_operation(const OperationSet& set, std::size_t index, const Json& op) {
    const std::string at = set.key + "[" + std::to_string(index) + "]";
    std::string names;
    for (const Operation& o : set.operations) names += (names.empty() ? "" : ", ") + o.op;
    if (!op.is_object())
        return Refusal{index, "", "", "type", at + " must be an object with an op member"};
    const Json* name = member(op, "op");
    if (!name)
        return Refusal{index, "", "op", "required", at + ": op is required (one of " + names + ")"};
    auto known =
        std::find_if(set.operations.begin(), set.operations.end(), [&](const Operation& o) {
            // The string test must come first because get_ref throws on another type. An op of 5
            // therefore matches nothing and is refused under "enum", not "type".
            return name->is_string() && o.op == name->get_ref<const std::string&>();
        });
    if (known == set.operations.end())
        return Refusal{index, "", "op", "enum", at + ": op must be one of " + names};
    const Operation& o = *known;
    const std::string prefix = at + " " + o.op + ": ";
    for (const Field& f : o.fields) {
        const Json* v = member(op, f.name);
        if (!v) {
            if (f.required)
                return Refusal{index, o.op, f.name, "required", prefix + f.name + " is required"};
            continue;
        }
        // The path starts at the field's name, so the refusal's field stays relative to the
        // operation, while the prefix puts the list position and operation name into the message.
        if (auto b = check_field(f, *v, f.name))
            return Refusal{index, o.op, b->field, b->rule, prefix + b->text};
    }
    // The op key is exempted by name because it is not listed among the operation's fields. An
    // open set ignores stray keys at this level, but closed objects inside its fields still refuse
    // theirs.
    if (set.closed)
        for (auto it = op.begin(); it != op.end(); ++it)
            if (it.key() != "op" &&
                std::none_of(o.fields.begin(), o.fields.end(),
                             [&](const Field& f) { return f.name == it.key(); }))
                return Refusal{index, o.op, it.key(), "unknown",
                               prefix + it.key() + " is not a member of " + o.op + " (" +
                                   names_of(o.fields) + ")"};
    return std::nullopt;
}

}  // namespace talvenor::ops
