// Linux: a plain file opened to be read, for every reader of the files area
// (whole-file reads by path, a confined folder's reads and copies). What
// stands at the name is looked at before anything opens it, so a pipe, a
// device or a socket is refused alike whether opening it would wait, would
// be denied (a device a container keeps from its programs) or would fail (a
// socket); the open itself never waits, and what it opened is judged again
// on the descriptor, since the name may have become something else in
// between. The descriptor given back reads as usual (waiting no more than a
// plain file's read does).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "korvex/result.hpp"

namespace korvex_platform::posix {

struct PlainFile {
  int fd = -1;  // the caller closes it
  struct stat info {};
};

struct PlainRefusal {
  enum class Kind : std::uint8_t {
    failed,     // the system's error in `error`
    link,       // a link at the name, when links are not followed
    folder,     // a folder
    not_plain,  // a device, a pipe or a socket
  };
  Kind kind = Kind::failed;
  int error = 0;
};

enum class Links : std::uint8_t { follow, refuse };

// `name` relative to the folder descriptor `folder` (AT_FDCWD for a path as
// given).
korvex::Result<PlainFile, PlainRefusal> open_plain(int folder, const char* name, Links links);

}  // namespace korvex_platform::posix
