// What korvex_cli's tests share: running a command line in-process, what
// reached the process's own standard streams meanwhile, the helper program
// korvex_cli_child started as a second process, writing and reading the
// files of a scratch tree, and the current folder for one scope.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli::test_support {

// Writes a file whole, its folders made first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(path, bytes));
}

// A file's bytes, or "(missing)".
inline std::string file_text(const std::filesystem::path& path) {
  auto bytes = korvex_platform::files::read_whole(path);
  return bytes ? *bytes : std::string("(missing)");
}

// The current folder of the test for one scope.
using InFolder = korvex_testing::ScopedCurrentFolder;

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

inline Ran run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Ran result;
  result.code = cli_main(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// What reached this process's own standard output and error (the streams a
// program it starts inherits) while `body` ran.
struct Streams {
  std::string out;
  std::string err;
};
template <class Body>
Streams process_streams(Body&& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  body();
  Streams streams;
  streams.out = ::testing::internal::GetCapturedStdout();
  streams.err = ::testing::internal::GetCapturedStderr();
  return streams;
}

// The helper's file name (".exe" on Windows): what a TARGET word names it by.
inline std::string helper_exe_name() { return korvex_testing::program_file_name("korvex_cli_child"); }

// Where the helper lies: beside the test program.
inline std::string sibling_helper() { return korvex_testing::sibling_program("korvex_cli_child"); }

inline korvex::Result<korvex_testing::ChildProcess, std::string> start_helper(const std::vector<std::string>& args) {
  return korvex_testing::ChildProcess::start(sibling_helper(), args);
}

}  // namespace korvex_cli::test_support
