// What reading a package holds: a member's buffer grows with what inflates,
// so a few bytes that declare hundreds of megabytes cost next to nothing
// (measured as the peak of a process that reads nothing else).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <fstream>
#include <string>
#include <vector>

#include "../support/peak_memory.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/testing/scratch.hpp"

namespace {

namespace content = korvex_content::content;

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Our writer's archive with each named member's declared size (in its local
// header and its directory entry) changed to `declared`.
std::string declaring(const std::vector<std::pair<std::string, std::string>>& members,
                      const std::vector<std::string>& lying, std::uint32_t declared) {
  korvex_content::archive::ZipWriter writer;
  for (const auto& [name, bytes] : members) EXPECT_TRUE(writer.add(name, bytes));
  std::string zip = std::move(writer).finish().value();
  for (const std::string& name : lying) {
    for (const auto& [signature, name_at, size_at] :
         {std::tuple{std::string("PK\x03\x04", 4), 30, 22}, std::tuple{std::string("PK\x01\x02", 4), 46, 24}}) {
      for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
        if (zip.compare(at + name_at, name.size(), name) == 0) put32(zip, at + size_at, declared);
      }
    }
  }
  return zip;
}

std::string saved(const std::string& bytes, const std::string& name) {
  const auto path = korvex_testing::scratch_folder("package-memory") / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(PackageMemory, DeclaredSizesTakeNoMemoryUntilTheirBytesCome) {
  const std::string package_toml = "[package]\nid = \"x\"\nname = \"X\"\nversion = \"1\"\n";
  struct Case {
    const char* what;
    std::vector<std::string> lying;
    std::uint32_t declared;
  };
  const Case cases[] = {
      {"ten bytes that declare 400 MB", {"devices/a.lua"}, static_cast<std::uint32_t>(400 * MIB)},
      {"two members that declare 300 MB each",
       {"devices/a.lua", "devices/b.lua"},
       static_cast<std::uint32_t>(300 * MIB)},
  };
  for (const Case& c : cases) {
    const std::string path = saved(
        declaring({{"package.toml", package_toml}, {"devices/a.lua", "0123456789"}, {"devices/b.lua", "0123456789"}},
                  c.lying, c.declared),
        "lying.korvex");
    const auto grown = korvex_content::testing::peak_growth({"package", path});
    if (!grown) GTEST_SKIP() << "this system tells no peak memory of a process";
    std::printf("%s: the reader's peak grew by %.1f MB\n", c.what, static_cast<double>(grown->bytes) / MIB);
    EXPECT_LT(grown->bytes, 32 * MIB) << c.what;
    EXPECT_EQ(grown->outcome, path + ": `devices/a.lua`: it inflates short of its declared size") << c.what;
  }
}

}  // namespace
