#include "libvorn/map/FtmapParseError.hpp"

namespace libvorn::map {

// Out of line so that the vtable and type information have one home.
FtmapParseError::~FtmapParseError() = default;

}  // namespace libvorn::map
