// Files the tool writes where the player says (`package router --out`, a
// feed's signature, the schemas) never go over a pipe or a device standing
// there: the command fails naming the file, and what stood there stays. The
// device is a private copy of the null device's node; what the system can't
// make here is left out, said so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "publish_support.hpp"
#include "support.hpp"
#include "korvex/testing/special_files.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;

constexpr std::string_view NEVER_OVER =
    ": it isn't a plain file (a device, a pipe or a socket), and Korvex never writes over one";

TEST(OutputFiles, NeverWrittenOverAPipeOrADevice) {
  struct Command {
    const char* what;
    std::vector<std::string> words;
    fs::path output;
  };
  const Command commands[] = {
      {"package router", {"package", "router", "mygame", "--out", "out.korvex"}, "out.korvex"},
      {"feed sign", {"feed", "sign", "feed.toml", "--key", "official.key"}, "feed.toml.sig"},
      {"schema", {"schema", "--write"}, fs::path("docs/schemas") / "scenario.schema.json"},
  };
  struct Plant {
    const char* what;
    korvex::Result<void, std::string> (*make)(const fs::path&);
    fs::file_type type;
  };
  const Plant plants[] = {
      {"a pipe", korvex_testing::make_pipe, fs::file_type::fifo},
      {"a device", korvex_testing::make_device, fs::file_type::character},
  };
  for (const Plant& plant : plants) {
    for (const Command& command : commands) {
      Place place(std::string("output-") + command.what + "-" + plant.what);
      write("mygame/router.toml", router_toml("mygame", "My Game", "1.0.0"));
      write("feed.toml", "sequence = 1\nissued = \"2026-12-01\"\n");
      write_key("official.key", official_test_key());
      if (command.output.has_parent_path()) fs::create_directories(command.output.parent_path());
      if (auto made = plant.make(command.output); !made) {
        std::cout << plant.what << " left out: " << made.error() << "\n";
        break;
      }
      auto ran = run(command.words);
      EXPECT_NE(ran.code, 0) << command.what << " over " << plant.what;
      EXPECT_NE(ran.err.find(files::path_text(command.output) + std::string(NEVER_OVER)), std::string::npos)
          << command.what << " over " << plant.what << ": " << ran.err;
      EXPECT_EQ(fs::symlink_status(command.output).type(), plant.type)
          << command.what << ": " << plant.what << " is no longer what it was";
    }
  }
}

}  // namespace
}  // namespace korvex_cli
