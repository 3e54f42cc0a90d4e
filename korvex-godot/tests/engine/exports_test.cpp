// What the built extension library offers the process that loads it: the
// names in its dynamic symbol table that it defines itself, read from the
// ELF file (the section of type SHT_DYNSYM and the string table it links
// to). The engine looks up one name, the entry; every other C++ name the
// library exported would be one more for the dynamic linker to resolve
// against, and to clash with, in the engine's process.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "engine_project.hpp"

namespace fs = std::filesystem;
using namespace korvex_godot::engine_test;

namespace {

template <class T>
std::optional<T> read_at(const std::string& bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The names the library defines in its dynamic symbol table, global or weak;
// none when the file is no 64-bit ELF file with such a table.
std::optional<std::set<std::string>> defined_dynamic_names(const fs::path& library) {
  std::ifstream in(library, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string bytes = whole.str();
  auto header = read_at<Elf64_Ehdr>(bytes, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  auto section = [&](std::uint32_t index) {
    return read_at<Elf64_Shdr>(bytes, header->e_shoff + std::uint64_t(index) * sizeof(Elf64_Shdr));
  };
  for (std::uint32_t i = 0; i < header->e_shnum; ++i) {
    auto symbols = section(i);
    if (!symbols || symbols->sh_type != SHT_DYNSYM || symbols->sh_entsize != sizeof(Elf64_Sym)) continue;
    auto strings = section(symbols->sh_link);
    if (!strings) return std::nullopt;
    std::set<std::string> names;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols->sh_size; at += sizeof(Elf64_Sym)) {
      auto symbol = read_at<Elf64_Sym>(bytes, symbols->sh_offset + at);
      if (!symbol) return std::nullopt;
      const unsigned binding = ELF64_ST_BIND(symbol->st_info);
      if (symbol->st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      if (symbol->st_name >= strings->sh_size || strings->sh_offset + symbol->st_name >= bytes.size())
        return std::nullopt;
      names.insert(std::string(bytes.c_str() + strings->sh_offset + symbol->st_name));
    }
    return names;
  }
  return std::nullopt;
}

TEST(ExtensionLibrary, ExportsItsEntryAlone) {
  if (std::string(LIBRARY).empty() || !fs::exists(LIBRARY))
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
        "the extension library is not built (it needs the fetched engine)",
        "run scripts/fetch-engine.sh (scripts/install-deps.sh does), then configure again"));
  const auto names = defined_dynamic_names(LIBRARY);
  ASSERT_TRUE(names.has_value()) << LIBRARY << " has no dynamic symbol table that reads";
  std::string listed;
  for (const std::string& name : *names) {
    if (listed.size() > 2000) break;
    listed += "  " + name + "\n";
  }
  EXPECT_EQ(names->count("korvex_godot_init"), 1u);
  EXPECT_EQ(names->size(), 1u) << names->size() << " names exported, among them:\n" << listed;
}

}  // namespace
