// Method-table entries of fake COM objects whose tables lie in read-only
// pages, as the runtime's do.
#include <gtest/gtest.h>

#include <atomic>

#include "captured_lines.hpp"
#include "korvex/unreal/hooking/pages.hpp"
#include "korvex/unreal/hooking/vtable.hpp"

namespace korvex_unreal::hooking {
namespace {

int original_method(void*) { return 1; }
int other_method(void*) { return 2; }
int replacement_method(void*) { return 3; }

using Method = int (*)(void*);

// A fake object: its first word points at a table of 4 methods in a read-only page.
struct FakeObject {
  void** table;
};

void** read_only_table() {
  auto** table = static_cast<void**>(pages::allocate(4096));
  table[0] = reinterpret_cast<void*>(&other_method);
  table[1] = reinterpret_cast<void*>(&original_method);
  table[2] = reinterpret_cast<void*>(&other_method);
  pages::make_read_only(table, 4096);
  return table;
}

TEST(VtableEntry, ReplacedInAReadOnlyPageOnceWithThePreviousKept) {
  testing::CapturedLines lines;
  void** table = read_only_table();
  FakeObject object{table};
  std::atomic<void*> previous{nullptr};

  patch_vtable_entry(table, 1, reinterpret_cast<void*>(&replacement_method), previous, "Method");
  EXPECT_EQ(reinterpret_cast<Method>(object.table[1])(&object), 3);
  EXPECT_EQ(previous.load(), reinterpret_cast<void*>(&original_method));
  EXPECT_EQ(reinterpret_cast<Method>(object.table[0])(&object), 2) << "its neighbours stay";

  // A second install through another object of the same class: silent, previous kept.
  patch_vtable_entry(table, 1, reinterpret_cast<void*>(&replacement_method), previous, "Method");
  EXPECT_EQ(previous.load(), reinterpret_cast<void*>(&original_method));
  EXPECT_EQ(lines.take(), std::vector<std::string>{"hooks: Method (vtable entry 1)"});
}

TEST(VtableEntry, APageThatCantBeUnprotectedIsLoggedAndLeftAlone) {
  testing::CapturedLines lines;
  void** table = static_cast<void**>(pages::locked_page());
  ASSERT_NE(table, nullptr);
  void* const before = table[3];
  std::atomic<void*> previous{nullptr};
  patch_vtable_entry(table, 3, reinterpret_cast<void*>(&replacement_method), previous, "CreateCommittedResource");
  EXPECT_EQ(table[3], before);
  EXPECT_EQ(previous.load(), nullptr);
  EXPECT_EQ(lines.take(), std::vector<std::string>{"hooks: could not unprotect CreateCommittedResource"});
}

}  // namespace
}  // namespace korvex_unreal::hooking
