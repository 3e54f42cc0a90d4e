/*
 * Tests the named shared memory that the rest of the protocol is laid out in: creating, opening,
 * closing and moving a mapping, and the errors for names that are taken, missing or malformed.
 * Most tests create an object and open it again by name in the same process, so the opener's view
 * shows what the creator really made. One test uses a child process, since only a killed process
 * leaves its mapping without running any cleanup. Each test takes a fresh name, which keeps them
 * independent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "korvex/testing/child_process.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using testing::unique_name;

TEST(SharedMemory, CreateMapsZeroFilledBytesThatAnOpenerSees) {
  const auto name = unique_name("shm");
  auto made = SharedMemory::create(name, 5000);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->size(), 5000u);
  EXPECT_EQ(made->name(), name);
  for (std::uint64_t i = 0; i < made->size(); ++i) ASSERT_EQ(made->data()[i], 0) << i;
  // The text ends at byte 4995, inside the 5000 requested but on the second page, so the opener
  // has to map more than the first page to see it.
  std::memcpy(made->data() + 4990, "korvex", 6);

  auto opened = SharedMemory::open(name);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->size(), 8192u);  // whole pages
  EXPECT_EQ(std::memcmp(opened->data() + 4990, "korvex", 6), 0);
}

// An opener learns only the page-rounded size, so the exact size has to come from elsewhere. For
// example 4097 bytes need two pages, 8192, and 528288 bytes need 129 pages, 528384.
TEST(SharedMemory, OpenedSizeIsWholePages) {
  struct Case {
    std::uint64_t size, opened;
  };
  for (const Case c : {Case{1, 4096}, Case{4096, 4096}, Case{4097, 8192}, Case{4640, 8192}, Case{528288, 528384}}) {
    const auto name = unique_name("pages");
    auto made = SharedMemory::create(name, c.size);
    ASSERT_TRUE(made) << made.error().text();
    auto opened = SharedMemory::open(name);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->size(), c.opened) << c.size;
  }
}

TEST(SharedMemory, CreatingAnExistingNameFailsAndLeavesItUntouched) {
  const auto name = unique_name("exists");
  auto first = SharedMemory::create(name, 4096);
  ASSERT_TRUE(first);
  // This mark, together with the size of 4096 checked below, shows that the failed create neither
  // cleared nor resized the existing object.
  first->data()[7] = 42;
  auto second = SharedMemory::create(name, 8192);
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().is<protocol_error::AlreadyExists>());
  EXPECT_EQ(second.error().text(), "shared memory `" + name + "` already exists (is another Korvex still running?)");
  auto opened = SharedMemory::open(name);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 4096u);
  EXPECT_EQ(opened->data()[7], 42);
}

TEST(SharedMemory, OpeningAMissingNameIsNotFound) {
  const auto name = unique_name("missing");
  auto opened = SharedMemory::open(name);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is<protocol_error::NotFound>());
  EXPECT_EQ(opened.error().text(), "shared memory `" + name + "` was not found (is Korvex running?)");
}

TEST(SharedMemory, TheNameIsFreeAgainOnceItsCreatorClosesIt) {
  const auto name = unique_name("reuse");
  {
    auto made = SharedMemory::create(name, 4096);
    ASSERT_TRUE(made);
    made->close();
    made->close();  // twice is harmless
    EXPECT_FALSE(made->is_open());
  }
  // The explicit close freed the name, and leaving the scope after it must do no further harm.
  EXPECT_FALSE(SharedMemory::open(name));
  EXPECT_TRUE(SharedMemory::create(name, 4096));
}

TEST(SharedMemory, MovingKeepsOneOwner) {
  const auto name = unique_name("move");
  auto made = SharedMemory::create(name, 4096);
  ASSERT_TRUE(made);
  SharedMemory moved = std::move(*made);
  EXPECT_FALSE(made->is_open());
  EXPECT_TRUE(moved.is_open());
  // The name can still be opened because the moved-to object holds the mapping. Had the move
  // closed it, or left two owners, this or the checks above would fail.
  EXPECT_TRUE(SharedMemory::open(name));
}

// A creator that dies without closing must not block the next creator.
TEST(SharedMemory, ACreatorThatDiedDoesNotBlockTheNextCreate) {
  const auto name = unique_name("orphan");
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_peer"),
                                                   {"create", name, "4096"});
  ASSERT_TRUE(child) << child.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool held = false;
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // An open fails until the child has created the object, and the text HELD appears only once
    // the child has written to it. The opened mapping lives for one pass of the loop, so this
    // process holds none by the time the child is killed.
    auto opened = SharedMemory::open(name);
    held = opened && opened->size() >= 4 && std::memcmp(opened->data(), "HELD", 4) == 0;
    if (!held) {
      // The short wait is both the pause between polls and the check that the child is still
      // running.
      ASSERT_FALSE(child->wait_for(std::chrono::milliseconds(5))) << "the peer ended early";
    }
  }
  ASSERT_TRUE(held);
  // While the creator lives, the name is taken.
  EXPECT_TRUE(SharedMemory::create(name, 4096).error().is<protocol_error::AlreadyExists>());

  child->kill();
  // The kill must have taken effect before the next create, or the name could still belong to a
  // living process.
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(20)));
  auto next = SharedMemory::create(name, 8192);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->size(), 8192u);
  EXPECT_EQ(next->data()[0], 0);  // a fresh object, not the dead creator's
}

}  // namespace
}  // namespace korvex_protocol

namespace korvex_protocol {
namespace {

TEST(SharedMemory, SystemFailuresAreWindowsErrorsNamingTheCall) {
  // The length is given because a plain literal would stop at the zero, leaving a valid name. The
  // 14 characters include that zero.
  const std::string bad("Local\\bad\0name", 14);  // no object name may hold a zero character
  auto opened = SharedMemory::open(bad);
  auto made = SharedMemory::create(bad, 4096);
  ASSERT_FALSE(opened);
  ASSERT_FALSE(made);
  for (const ProtocolError& error : {opened.error(), made.error()}) {
    ASSERT_TRUE(error.is<protocol_error::Windows>()) << error.text();
    // A result of 0 from rfind with start 0 means that the text begins with this prefix.
    EXPECT_EQ(error.text().rfind("Windows error in ", 0), 0u) << error.text();
    EXPECT_FALSE(error.as<protocol_error::Windows>()->error.description.empty());
  }
}

#ifndef _WIN32
// Any tool finds a mapping under its POSIX name.
TEST(SharedMemory, PosixObjectsCarryTheDerivedName) {
  const auto name = testing::unique_name("posix");
  auto made = SharedMemory::create(name, 4096);
  ASSERT_TRUE(made);
  const std::string path = "/dev/shm" + names::posix_object_name(name);
  EXPECT_EQ(path.rfind("/dev/shm/KorvexTest_posix_", 0), 0u);
  // Looks at the file system directly and not through SharedMemory, so the name is checked as
  // other programs would see it.
  const auto exists = [&] {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
  };
  EXPECT_TRUE(exists());
  made->close();
  EXPECT_FALSE(exists());  // the creator unlinked it
}
#endif

}  // namespace
}  // namespace korvex_protocol
