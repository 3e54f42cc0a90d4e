// Two short texts the package, release and router commands share: today's
// date as the change logs and feeds write it, and a key or digest cut to the
// 16 characters that lines show of it.
//
//   line = format("- {}: ...", publish::today_date_text());      // "2026-12-14"
//   signer = format("{} (key {})", name, publish::short_key_text(key));
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvex_content::publish {

// The day as year, month and day with four, two and two digits joined by "-".
std::string date_text(std::chrono::sys_days day);
// Today in UTC from the system clock, as date_text writes it.
std::string today_date_text();
// The day of `now` in UTC; a clock set before 1970 gives 1970-01-01.
std::string today_date_text(std::chrono::system_clock::time_point now);

// The first 16 characters of a key or digest text (the whole text when it is
// shorter). Characters, not bytes: a text from a file is never cut inside one.
std::string_view short_key_text(std::string_view key);

}  // namespace korvex_content::publish
