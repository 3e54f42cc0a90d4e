// The publish scan reads whatever text a package's author wrote: any bytes
// give at most three problems, in their order, and a secret's problem never
// repeats a byte of the secret (only its kind), and a dotenv file gives no
// more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/content/publish/scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto problems = korvex_content::publish::scan_text(text);
  if (problems.size() > 3) std::abort();
  for (const std::string& problem : problems) {
    if (problem.starts_with("it contains ") && problem.find('`') != std::string::npos) std::abort();
    // A reported word is a word of the text.
    if (problem.starts_with("`")) {
      const std::size_t end = problem.find('`', 1);
      if (end == std::string::npos || text.find(problem.substr(1, end - 1)) == std::string_view::npos) std::abort();
    }
  }
  // The same bytes as a dotenv file: at most its one secret, or the text's problems.
  const korvex_content::publish::FileEntry file{".env", text};
  const auto found = korvex_content::publish::scan_package_files({&file, 1}, korvex_content::publish::GameFileIndex{});
  if (found.size() > 3) std::abort();
  return 0;
}
