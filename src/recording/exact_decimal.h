// Exact rationals from floating-point values written in their shortest
// decimal form, and correctly rounded conversion back to double.
#pragma once

#include <gmpxx.h>

#include <optional>

namespace talvenor {

// The rational number the shortest round-trip decimal text of value denotes
// (0.1 is exactly 1/10); nullopt for infinities and NaN.
std::optional<mpq_class> rational_from_shortest_decimal(double value);
// The double nearest to q (ties to even); ±infinity beyond the range.
double nearest_double(const mpq_class& q);

}  // namespace talvenor
