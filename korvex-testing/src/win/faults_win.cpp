// Windows has no per-process limit on the size of files, so this fault can't
// be injected there; tests that need it skip with the reason.
#include "korvex/testing/faults.hpp"

namespace korvex_testing {

struct FileSizeLimit::State {};

korvex::Result<FileSizeLimit, std::string> FileSizeLimit::start(std::uint64_t) {
  return korvex::Err{std::string("Windows has no limit on the size of a process's files to inject")};
}

FileSizeLimit::FileSizeLimit(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileSizeLimit::FileSizeLimit(FileSizeLimit&&) noexcept = default;
FileSizeLimit& FileSizeLimit::operator=(FileSizeLimit&&) noexcept = default;
FileSizeLimit::~FileSizeLimit() = default;

}  // namespace korvex_testing
