// What the readers of a game's own archives (content lists read in place) take
// from a zip: the names of its members, and one member's bytes under a limit,
// with the same two messages as a file read with files::read_file_capped.
//
//   auto names = archive::collect_archive_member_names(*zip);   // directory order
//   auto bytes = archive::read_zip_member_capped(*zip, entry, 32 << 20, "mobs.json");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/archive/zip.hpp"
#include "korvex/result.hpp"

namespace korvex_content::archive {

// The names of all members, folder entries included, in the order of the
// central directory, as the archive stores them.
std::vector<std::string> collect_archive_member_names(const ZipReader& zip);

// The member's bytes when it holds at most `limit` of them (exactly the limit
// is read). A member declaring more is refused unread with
// "{name} is bigger than {} MB" (the limit in whole MiB); since no member
// inflates past its declared size, memory stays within the limit. Any other
// failure is "{name}: {why}" with the reader's text (PASSWORD_REQUIRED,
// INVALID_CHECKSUM, a broken header).
korvex::Result<std::string, std::string> read_zip_member_capped(const ZipReader& zip, const ZipEntry& entry,
                                                                std::uint64_t limit, std::string_view name);

}  // namespace korvex_content::archive
