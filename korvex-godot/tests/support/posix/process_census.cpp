// Linux: threads from /proc/self/task; shared memory as the mapped views of
// /dev/shm in /proc/self/maps and the descriptors of it in /proc/self/fd.
#include "support/process_census.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace korvex_godot::testing {
namespace {

std::size_t entries_in(const char* folder) {
  std::size_t count = 0;
  // A folder that can't be opened counts as 0, the same as one with no entries.
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace

std::size_t threads_running() { return entries_in("/proc/self/task"); }

std::vector<std::uint32_t> other_thread_ids() {
  std::vector<std::uint32_t> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Drops "." and "..", on which std::stoul would throw.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const unsigned long id = std::stoul(name);
      // On Linux the first thread's id equals the process id: with tasks 500, 501 and 502 in
      // process 500, the list is 501 and 502.
      if (id != static_cast<unsigned long>(getpid())) ids.push_back(static_cast<std::uint32_t>(id));
    }
    closedir(dir);
  }
  return ids;
}

// Adds up map lines and descriptors, not distinct objects: one object mapped in two lines and open
// on one descriptor counts 3.
std::size_t shared_objects_held() {
  std::size_t count = 0;
  if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) count += std::strstr(line, "/dev/shm/") != nullptr;
    std::fclose(maps);
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink writes no ending null, so the view below takes its length from n; "." and ".."
      // are no links, give -1 and are passed over.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("/dev/shm/")) ++count;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace korvex_godot::testing
