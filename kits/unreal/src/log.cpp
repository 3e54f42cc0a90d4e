// The log file under one lock: each line is formatted and written while the
// lock is held, unbuffered, so lines of different threads never interleave and
// each reaches the file at once. Opening shares the file for reading, writing
// and deleting on Windows (std::FILE does), a new start empties it, and the
// kit's one line sink (which the hooks and the capture write to as well) is
// pointed at the file.
#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "korvex/base/text.hpp"
#include "korvex/platform/processes/module.hpp"
#include "texts.hpp"

namespace korvex_unreal {

namespace {

struct Log {
  std::mutex lock;
  std::FILE* file = nullptr;
  std::chrono::steady_clock::time_point start;
  ~Log() {
    if (file) std::fclose(file);
  }
};

// Lives until the library goes: while the link thread runs that is the end
// of the process, as the library is pinned then.
Log& the_log() {
  static Log log;
  return log;
}

std::mutex folder_lock;
std::optional<std::filesystem::path> folder_for_tests;
bool folder_overridden = false;

void kit_code_marker() {}

// The line sink of the whole kit. A line that can't be formatted is lost,
// as one that can't be written is: nothing leaves the sink.
void write_line(std::string_view text) noexcept {
  try {
    auto& log = the_log();
    std::lock_guard guard(log.lock);
    if (!log.file) return;
    const auto elapsed = std::chrono::steady_clock::now() - log.start;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto line = log_line_text(seconds, text);
    std::fwrite(line.data(), 1, line.size(), log.file);
  } catch (...) {
  }
}

}  // namespace

std::optional<std::filesystem::path> kit_folder() {
  {
    std::lock_guard guard(folder_lock);
    if (folder_overridden) return folder_for_tests;
  }
  auto file = korvex_platform::module::file_of(reinterpret_cast<const void*>(&kit_code_marker));
  if (!file || !file->has_parent_path() || file->parent_path() == *file) return std::nullopt;
  return file->parent_path();
}

void set_kit_folder_for_tests(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(folder_lock);
  folder_overridden = true;
  folder_for_tests = std::move(folder);
}

void open_log() {
  const auto folder = kit_folder();
  if (!folder) return;
#ifdef _WIN32
  std::FILE* file = ::_wfopen((*folder / texts::LOG_FILE).c_str(), L"wb");
#else
  std::FILE* file = std::fopen((*folder / texts::LOG_FILE).c_str(), "wb");
#endif
  if (!file) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  {
    auto& log = the_log();
    std::lock_guard guard(log.lock);
    if (log.file) std::fclose(log.file);
    log.file = file;
    log.start = std::chrono::steady_clock::now();
  }
  set_line_sink(&write_line);
}

std::string log_line_text(double seconds, std::string_view text) { return fmt::format(texts::LOG_LINE, seconds, text); }

bool debug_switch(std::string_view name) {
  static const std::vector<std::string> switches = [] {
    std::vector<std::string> lines;
    const auto folder = kit_folder();
    if (!folder) return lines;
    std::ifstream file(*folder / texts::DEBUG_FILE);
    for (std::string line; std::getline(file, line);) {
      lines.emplace_back(korvex_base::text::trim(line));
    }
    return lines;
  }();
  for (const auto& line : switches)
    if (line == name) return true;
  return false;
}

}  // namespace korvex_unreal
