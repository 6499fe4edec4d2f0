#pragma once
// The one refusal of a NaN or infinite number that a caller handed in, shared by every library
// that takes numbers from Python.

#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace libvorn::geometry {

// Throws std::invalid_argument "<what> must be finite, got <value>" unless `value` is finite.
// `what` names the field or argument as the caller knows it ("LocalizationConfig.alpha").
inline void requireFinite(std::string_view what, double value) {
  if (std::isfinite(value)) return;
  std::ostringstream message;
  message.imbue(std::locale::classic());
  message << what << " must be finite, got " << value;
  throw std::invalid_argument(message.str());
}

// requireFinite for a field of a list's element, "<list>[<index>].<field>"; the name is spelled
// only for a refusal.
inline void requireFiniteAt(std::string_view list, std::size_t index, std::string_view field,
                            double value) {
  if (std::isfinite(value)) return;
  requireFinite(std::string(list) + "[" + std::to_string(index) + "]." + std::string(field), value);
}

}  // namespace libvorn::geometry
