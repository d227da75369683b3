// The code image of a HEX file and the exit loops in it.
#include <fstream>

#include "s51/s51.h"

// A record :03000000020006F5 puts 02 00 06 at addresses 0 to 2. A file that cannot be opened gives
// an empty map.
std::map<unsigned, unsigned> ReadHexImage(const fs::path& path) {
  std::map<unsigned, unsigned> image;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    unsigned count = 0, address = 0, byte = 0;
    if (!ParseHex(line.substr(1, 2), count) || !ParseHex(line.substr(3, 4), address)) continue;
    // Only data records, type 00, carry code; one cut short is skipped whole.
    if (line.substr(7, 2) != "00" || line.size() < 11 + 2 * count) continue;
    for (unsigned i = 0; i < count; ++i)
      if (ParseHex(line.substr(9 + 2 * i, 2), byte)) image[(address + i) & 0xFFFF] = byte;
  }
  return image;
}

std::set<unsigned> FindExitLoops(const std::map<unsigned, unsigned>& image) {
  static const unsigned loop[] = {0x43, 0x87, 0x03, 0x80, 0xFB};
  std::set<unsigned> exits;
  for (const auto& entry : image) {
    bool match = true;
    // A gap in the image ends the match. The last byte, 0xFB, is -5 counted from the address
    // behind the loop, so the jump leads back to entry.first.
    for (unsigned i = 0; i < 5 && match; ++i) {
      const auto at = image.find(entry.first + i);
      match = at != image.end() && at->second == loop[i];
    }
    if (match) exits.insert(entry.first);
  }
  return exits;
}
