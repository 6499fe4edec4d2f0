#pragma once

#include <stdexcept>

namespace libvorn::map {

// A malformed table-map document or an unreadable map file. Missing or unconvertible
// values surface as the YAML library's own exceptions instead; both are runtime_errors.
class FtmapParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~FtmapParseError() override;
};

}  // namespace libvorn::map
