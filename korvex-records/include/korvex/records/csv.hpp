// One text as one field of a comma-separated file.
#pragma once

#include <string>
#include <string_view>

namespace korvex_records {

// The text unchanged when it holds no double quote, comma or line feed;
// otherwise enclosed in double quotes with every double quote doubled.
std::string escape_csv_field(std::string_view text);

}  // namespace korvex_records
