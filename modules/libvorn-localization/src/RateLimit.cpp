/*
 * Admits the first event, then any arriving at least intervalNs after the last admitted one.
 */
#include "libvorn/localization/RateLimit.hpp"

namespace libvorn::localization {

RateLimit::RateLimit(std::int64_t interval) : intervalNs(interval) {}

bool RateLimit::admit(std::int64_t nowNs) {
  if (lastAdmittedNs && nowNs - *lastAdmittedNs < intervalNs) return false;
  lastAdmittedNs = nowNs;
  return true;
}

}  // namespace libvorn::localization
