// The text of /proc as a process shapes it (its command name, the paths it
// maps): whatever the bytes, reading them as stat fields and as maps lines
// stays inside them, and a parsed line's fields are pieces of that line.
#include "processes/posix/proc_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_platform::posix;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto fields = stat_fields(bytes)) {
    for (std::string_view field : *fields)
      if (!inside(field, bytes)) std::abort();
    if (fields->size() > STAT_START_TIME) (void)decimal((*fields)[STAT_START_TIME]);
  }
  (void)scan_lines_of(bytes, [&](std::string_view line) {
    if (!inside(line, bytes) || line.size() > MAX_PROC_LINE) std::abort();
    if (auto parsed = parse_maps_line(line)) {
      if (!inside(parsed->device, line) || !inside(parsed->inode, line) || !inside(parsed->path, line)) std::abort();
      if (!decimal(parsed->inode) && parsed->inode.size() < 20) std::abort();
      (void)without_deleted(parsed->path);
    }
    return false;
  });
  return 0;
}
