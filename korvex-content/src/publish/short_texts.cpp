// Today's date from the system clock, and keys cut for display.
#include "korvex/content/publish/short_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"

namespace korvex_content::publish {

std::string date_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string today_date_text() { return today_date_text(std::chrono::system_clock::now()); }

std::string today_date_text(std::chrono::system_clock::time_point now) {
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(now);
  return date_text(std::max(day, std::chrono::sys_days{}));
}

std::string_view short_key_text(std::string_view key) {
  static constexpr std::size_t SHOWN = 16;
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < SHOWN && at < key.size(); ++taken) {
    at += korvex_base::utf8::decode(key, at).length;
  }
  return key.substr(0, at);
}

}  // namespace korvex_content::publish
