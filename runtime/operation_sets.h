// The operation tables of the four kinds in one list: the writer checks every
// apply against them and the tool list publishes them as item schemas.
#pragma once

#include "model/op_schema.h"

namespace talvenor::core {

const std::vector<const ops::OperationSet*>& operation_sets();
const ops::OperationSet* operation_set(std::string_view key);

// Checks the list under `key` entry by entry; throws ToolError("invalid_ops")
// naming the index, the operation, the field and the rule of the first
// entry that fits no row.
void check_operations(const ops::OperationSet& set, const Json& list);

}  // namespace talvenor::core
