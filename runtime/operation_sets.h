// The operation tables of the four kinds in one list: the writer checks every
// apply against them and the tool list publishes them as item schemas.
#pragma once

#include <map>
#include <string>

#include "model/op_schema.h"

namespace talvenor::core {

const std::vector<const ops::OperationSet*>& operation_sets();
const ops::OperationSet* operation_set(std::string_view key);

// The longest list an operation takes under each member name (the operation
// lists themselves included); a name whose list is unbounded somewhere is
// left out.
std::map<std::string, std::size_t, std::less<>> longest_operation_lists();

// Checks the list under `key` entry by entry; throws ToolError("invalid_ops")
// naming the index, the operation, the field and the rule of the first
// entry that fits no row.
void check_operations(const ops::OperationSet& set, const Json& list);

}  // namespace talvenor::core
