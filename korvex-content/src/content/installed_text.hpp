// Writing installed.toml's text, as the record's own writer and the
// operations that carry a record's text in their journal do.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::content {

// Writes the record's text whole and durably, making its folder first.
// Errors: "{folder}: {why}", "{path}: {why}".
korvex::Result<void, std::string> write_installed_text(std::string_view text, const std::filesystem::path& record);

}  // namespace korvex_content::content
