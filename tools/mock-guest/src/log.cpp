// The test guest's log: lines to standard error and, with --log, to a file
// opened once.
#include "korvex/mock_guest/log.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "korvex/base/system.hpp"

namespace korvex_mock_guest {
namespace {

std::mutex log_lock;
std::FILE* log_file = nullptr;  // set at most once, under log_lock

std::string log_open_error(const std::string& path, int error) {
  return "--log " + path + ": " + korvex_base::system::errno_text(error);
}

void write_line(std::string_view text, bool to_file) {
  std::string line(LINE_PREFIX);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (!to_file) return;
  std::lock_guard guard(log_lock);
  if (log_file == nullptr) return;
  // A failing log file never stops the program: the line is on standard output.
  std::fwrite(line.data(), 1, line.size(), log_file);
  std::fflush(log_file);
}

}  // namespace

korvex::Result<void, std::string> open_log_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return korvex::Err{log_open_error(path, errno)};
  std::lock_guard guard(log_lock);
  if (log_file == nullptr) {
    log_file = file;
  } else {
    std::fclose(file);
  }
  return korvex::ok();
}

void log_line(std::string_view text) { write_line(text, true); }
void print_line(std::string_view text) { write_line(text, false); }

}  // namespace korvex_mock_guest
