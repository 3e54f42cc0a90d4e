// The line sink of the hooking and capture parts: one atomic function pointer.
#include "korvex/unreal/hooking/log_line.hpp"

#include <atomic>

namespace korvex_unreal {
namespace {
std::atomic<LineSink> sink{nullptr};
}

void set_line_sink(LineSink next) noexcept { sink.store(next); }

void log_line(std::string_view line) noexcept {
  if (const LineSink current = sink.load()) current(line);
}

}  // namespace korvex_unreal
