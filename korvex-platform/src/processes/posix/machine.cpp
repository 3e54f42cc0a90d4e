// Linux: the machine's memory, from /proc/meminfo.
#include "korvex/platform/fail.hpp"
#include "processes/process_calls.hpp"
#include "processes/posix/processes.hpp"
#include "system/posix/posix.hpp"

#include <cerrno>
#include <system_error>

namespace korvex_platform::platform {

// Takes both figures from a single read of /proc/meminfo, looks each one up by its name and turns
// it from KiB into bytes. If either can't be found, the call fails with EINVAL rather than report
// half an answer.
korvex::Result<SystemMemory, WindowsError> system_memory() {
  auto meminfo = posix::read_proc("/proc/meminfo");
  if (!meminfo) return fail(last_error());
  // The colon ends the name, and the blanks after it are skipped up to the first digit: "MemTotal:
  // 16384 kB" gives 16384 * 1024 = 16777216.
  auto field_kib = [&](std::string_view name) -> std::optional<std::uint64_t> {
    std::size_t at = meminfo->find(std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    std::size_t begin = meminfo->find_first_of("0123456789", at);
    if (begin == std::string::npos) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < meminfo->size() && (*meminfo)[i] >= '0' && (*meminfo)[i] <= '9'; ++i) {
      if (value > UINT64_MAX / 10 / 1024) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>((*meminfo)[i] - '0');
    }
    return value * 1024;
  };
  auto total = field_kib("MemTotal");
  auto available = field_kib("MemAvailable");
  if (!total || !available) return fail(errno_error(EINVAL));
  // Available is held to the total, so total minus available can't wrap below zero.
  return SystemMemory{*total, std::min(*available, *total)};
}

}  // namespace korvex_platform::platform
