// One plain file read whole for packing or sending it: opened without
// following a link, checked on the opened file to be a plain file (no folder,
// device, pipe or socket, which a name could have become since it was
// listed), and read with a limit. A file whose size is over the limit is
// refused unread; one that grows while it is read is never read more than
// one piece past the limit, and the bytes held never pass it. The reading is
// a ConfinedFolder's (confined_folder.hpp); this gives its refusals by kind,
// and the words that tell the player why a file wasn't read.
//
//   auto bytes = files::read_regular_file(path, left);
//   if (!bytes && bytes.error().refusal == files::Refusal::link) ...   // a link, never followed
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_platform::files {

class ConfinedFolder;

enum class Refusal : std::uint8_t {
  failed,     // the system's error, in `text`
  link,       // a symbolic link, a junction or another name surrogate
  not_plain,  // a folder, a device, a pipe or a socket
  too_big,    // more than the limit
};

struct RegularFileFailure {
  Refusal refusal = Refusal::failed;
  std::string text;  // the system's text ("{message} (os error N)") for `failed`
};

// The file's bytes when it is a plain file of at most `most` bytes. The
// folder named in `path` may be reached through links; the file's own name
// may not be one.
korvex::Result<std::string, RegularFileFailure> read_regular_file(const std::filesystem::path& path,
                                                                  std::uint64_t most);
// The same for the file `name` (one plain part) of a confined folder.
korvex::Result<std::string, RegularFileFailure> read_regular_file(const ConfinedFolder& folder,
                                                                  const std::filesystem::path& name,
                                                                  std::uint64_t most);

// Why a file wasn't read, as the player reads it after "{path}: ".
inline constexpr std::string_view LINK_NOT_FOLLOWED = "it is a link or a junction, which Korvex never follows";
inline constexpr std::string_view NOT_PLAIN_FILE = "it isn't a plain file";
// (regular_file_failure_text in text_file.hpp gives the whole reason.)

}  // namespace korvex_platform::files
