#pragma once
// What the tests of every library that refuses non-finite numbers share: the numbers, spelled as
// a refusal spells them, and the check that a call is refused with an exact message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace libvorn::geometry::testing {

inline constexpr double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};

// How a refusal spells a non-finite number: "nan", "inf" or "-inf".
inline std::string spelled(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// Each of kNonFinite with its spelling.
inline std::vector<std::pair<double, std::string>> nonFiniteValues() {
  std::vector<std::pair<double, std::string>> values;
  for (double v : kNonFinite) values.emplace_back(v, spelled(v));
  return values;
}

// Runs `call` and expects std::invalid_argument with exactly `message`.
template <typename Call>
void expectRefused(Call call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "accepted, expected the refusal " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace libvorn::geometry::testing
