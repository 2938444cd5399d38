#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace purrlo::util {

// std::round already rounds halves away from zero; this adds the saturating conversion every
// pixel computation needs.
inline std::int32_t round_to_i32(double value) {
  const double rounded = std::round(value);
  if (std::isnan(rounded))
    return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

inline std::int32_t saturate_to_i32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

inline std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return saturate_to_i32(static_cast<std::int64_t>(a) + b);
}

}  // namespace purrlo::util
