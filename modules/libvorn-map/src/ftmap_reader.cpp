// Loaders of the "flowchart-table-map" format and of ready entry lists.
#include "WorldMap.hpp"

namespace libvorn::map {

void WorldMap::parseFtmap(const std::string& /*text*/) {
  throw FtmapParseError("ftmap reader not built yet");
}

void WorldMap::loadFtmap(const std::filesystem::path& /*path*/) {
  throw FtmapParseError("ftmap reader not built yet");
}

void WorldMap::loadFromDict(float /*widthCm*/, float /*heightCm*/,
                            const std::vector<FtmapDictEntry>& /*entries*/) {
  throw FtmapParseError("ftmap reader not built yet");
}

}  // namespace libvorn::map
