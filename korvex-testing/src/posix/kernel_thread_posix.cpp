// Linux: the first process in /proc whose stat line carries the kernel
// thread's flag (PF_KTHREAD, in the ninth field).
#include "korvex/testing/kernel_thread.hpp"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace korvex_testing {

std::optional<std::uint32_t> a_kernel_thread() {
  constexpr unsigned long KERNEL_THREAD = 0x00200000;
  std::optional<std::uint32_t> found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* stat = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
    if (stat == nullptr) continue;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The fields after the command name, which ends at the line's last ')'.
    const char* after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long flags = 0;
    if (after != nullptr && std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 &&
        (flags & KERNEL_THREAD) != 0) {
      found = static_cast<std::uint32_t>(std::stoul(name));
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace korvex_testing
