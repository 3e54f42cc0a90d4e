// Writing installed.toml's text, as the record's own writer and the
// operations that carry a record's text in their journal do.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::content {

// Whether the record's text is small enough to be read back (INSTALLED_CAP):
// "{path}: the list of installed packages is bigger than …" when not.
korvex::Result<void, std::string> record_fits(std::string_view text, const std::filesystem::path& record);

// Writes the record's text whole and durably, making its folder first.
// Errors: "{folder}: {why}", "{path}: {why}".
korvex::Result<void, std::string> write_installed_text(std::string_view text, const std::filesystem::path& record);

}  // namespace korvex_content::content
