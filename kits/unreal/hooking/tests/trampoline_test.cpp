// Trampolines made from a table of prologue bytes: what each must give (its
// bytes and how much of the target it replaces) or the status it is refused
// with. The target sits at SOURCE, the trampoline at TRAMPOLINE.
#include <gtest/gtest.h>

#include <vector>

#include "korvex/unreal/hooking/inline_hook.hpp"

namespace korvex_unreal::hooking {
namespace {

constexpr std::uint64_t SOURCE = 0x140001000;
constexpr std::uint64_t TRAMPOLINE = 0x140100010;

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes le32(std::int64_t value) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return out;
}
Bytes le64(std::uint64_t value) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}
Bytes jump_to(std::uint64_t to) { return Bytes{0xFF, 0x25, 0, 0, 0, 0} + le64(to); }

struct Case {
  const char* what;
  Bytes code;
  Bytes trampoline;  // empty: refused
  std::size_t moved = 0;
};

TEST(Trampoline, PrologueTable) {
  const std::vector<Case> cases = {
      {"frame pointer and stack",
       {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xCC},
       Bytes{0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20} + jump_to(SOURCE + 8),
       8},
      {"exactly five bytes",
       {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57},
       Bytes{0x48, 0x89, 0x5C, 0x24, 0x08} + jump_to(SOURCE + 5),
       5},
      {"endbr64 then push",
       {0xF3, 0x0F, 0x1E, 0xFA, 0x55, 0x48},
       Bytes{0xF3, 0x0F, 0x1E, 0xFA, 0x55} + jump_to(SOURCE + 5),
       5},
      {"RIP-relative load",
       {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3},
       Bytes{0x48, 0x8B, 0x05} + le32(static_cast<std::int64_t>(SOURCE + 7 + 0x10 - (TRAMPOLINE + 7))) +
           jump_to(SOURCE + 7),
       7},
      {"RIP-relative with an immediate after it",
       {0xC7, 0x05, 0x08, 0, 0, 0, 0x01, 0, 0, 0},
       Bytes{0xC7, 0x05} + le32(static_cast<std::int64_t>(SOURCE + 10 + 8 - (TRAMPOLINE + 10))) + Bytes{0x01, 0, 0, 0} +
           jump_to(SOURCE + 10),
       10},
      {"jump through an import slot",
       {0xFF, 0x25, 0x00, 0x10, 0x00, 0x00},
       Bytes{0xFF, 0x25} + le32(static_cast<std::int64_t>(SOURCE + 6 + 0x1000 - (TRAMPOLINE + 6))) +
           jump_to(SOURCE + 6),
       6},
      {"a jump someone else put there",
       {0xE9, 0x00, 0x01, 0x00, 0x00},
       jump_to(SOURCE + 5 + 0x100) + jump_to(SOURCE + 5),
       5},
      {"call first",
       {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
       Bytes{0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08} + le64(SOURCE + 5 + 0x10) + jump_to(SOURCE + 5),
       5},
      {"conditional jump forward",
       {0x85, 0xC9, 0x74, 0x10, 0x48, 0x83, 0xEC, 0x28},
       Bytes{0x85, 0xC9, 0x75, 14} + jump_to(SOURCE + 4 + 0x10) + Bytes{0x48, 0x83, 0xEC, 0x28} + jump_to(SOURCE + 8),
       8},
      {"long conditional jump",
       {0x0F, 0x84, 0x00, 0x02, 0x00, 0x00},
       Bytes{0x75, 14} + jump_to(SOURCE + 6 + 0x200) + jump_to(SOURCE + 6),
       6},
      {"vzeroupper and stack",
       {0xC5, 0xF8, 0x77, 0x48, 0x83, 0xEC, 0x28},
       Bytes{0xC5, 0xF8, 0x77, 0x48, 0x83, 0xEC, 0x28} + jump_to(SOURCE + 7),
       7},
      // refused
      {"returns at once", {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}, {}},
      {"too short: xor, ret", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC}, {}},
      {"jrcxz", {0xE3, 0x03, 0x90, 0x90, 0x90, 0xC3}, {}},
      {"a loop after the moved bytes",
       {0xB9, 3, 0, 0, 0, 0xE2, 0xFE},
       Bytes{0xB9, 3, 0, 0, 0} + jump_to(SOURCE + 5),
       5},
      {"branch back into the moved bytes", {0x90, 0x90, 0x75, 0xFD, 0x90, 0xC3}, {}},
      {"unknown instruction", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, {}},
      {"cut short", {0x48, 0x89, 0x5C}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto built = build_trampoline(c.code, SOURCE, TRAMPOLINE);
    if (c.trampoline.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), HookStatus::UnsupportedFunction);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << status_name(built.error());
    EXPECT_EQ(built->bytes, c.trampoline);
    EXPECT_EQ(built->moved, c.moved);
  }
}

TEST(Trampoline, RipTargetBeyondReachIsRefused) {
  const Bytes load{0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x7F};  // [rip + 2 GB - 16 MB]
  const auto built = build_trampoline(load, SOURCE, SOURCE - 0x7F000000);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), HookStatus::UnsupportedFunction);
}

TEST(Trampoline, StatusNames) {
  const std::vector<std::pair<HookStatus, std::string_view>> names = {
      {HookStatus::Ok, "MH_OK"},
      {HookStatus::AlreadyCreated, "MH_ERROR_ALREADY_CREATED"},
      {HookStatus::NotCreated, "MH_ERROR_NOT_CREATED"},
      {HookStatus::Enabled, "MH_ERROR_ENABLED"},
      {HookStatus::UnsupportedFunction, "MH_ERROR_UNSUPPORTED_FUNCTION"},
      {HookStatus::MemoryAlloc, "MH_ERROR_MEMORY_ALLOC"},
      {HookStatus::MemoryProtect, "MH_ERROR_MEMORY_PROTECT"},
  };
  for (const auto& [status, name] : names) EXPECT_EQ(status_name(status), name);
}

}  // namespace
}  // namespace korvex_unreal::hooking
