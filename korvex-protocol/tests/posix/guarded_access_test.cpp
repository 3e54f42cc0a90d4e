// The SIGBUS guard: a mapping cut short under a guarded access is replaced by
// zeros and reported, in the scope and in the mapping; faults nobody guards
// still reach the handler that was there before (or end the process), which
// the death tests check in child processes of their own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/shrink.hpp"
#include "../test_names.hpp"

namespace korvex_protocol {
namespace {

constexpr std::uint64_t SIZE = 4 * PAGE_SIZE;
constexpr int EARLIER_HANDLER_RAN = 42;

SharedMemory made(const std::string& what) {
  auto memory = SharedMemory::create(testing::unique_name(what), SIZE);
  if (!memory) {
    ADD_FAILURE() << memory.error().text();
    return SharedMemory();
  }
  std::memset(memory->data(), 0x5A, SIZE);
  return std::move(*memory);
}

void shrink(const SharedMemory& memory, std::uint64_t size) {
  auto shrunk = korvex_testing::shrink_shared_memory(names::posix_object_name(memory.name()), size);
  ASSERT_TRUE(shrunk) << shrunk.error();
}

// Reads every page once; the compiler may not skip the loads.
std::uint32_t touch(const SharedMemory& memory) {
  std::uint32_t sum = 0;
  for (std::uint64_t at = 0; at < memory.size(); at += PAGE_SIZE)
    sum += static_cast<const volatile std::uint8_t*>(memory.data())[at];
  return sum;
}

// A handler of the program's own, installed before any guard: the death tests'
// proof that a fault the guard does not own is passed on.
void earlier_handler(int, siginfo_t*, void*) { _exit(EARLIER_HANDLER_RAN); }
void install_earlier_handler() {
  struct sigaction action {};
  action.sa_sigaction = earlier_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

TEST(GuardedAccess, AMappingCutShortInAScopeReadsAsZerosAndStaysBroken) {
  struct Case {
    const char* what;
    std::uint64_t shrunk_to;
    std::uint64_t read_at;
  };
  const Case cases[] = {
      {"to nothing", 0, 0},
      {"to one page, read past it", PAGE_SIZE, 2 * PAGE_SIZE + 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemory memory = made("guard");
    ASSERT_NE(memory.data(), nullptr);
    shrink(memory, c.shrunk_to);
    std::uint8_t seen = 0xFF;
    {
      GuardedAccess guard(memory);
      seen = static_cast<volatile std::uint8_t*>(memory.data())[c.read_at];
      EXPECT_TRUE(guard.broken());
    }
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(memory.broken());
    ASSERT_FALSE(memory.intact());
    EXPECT_EQ(memory.intact().error().text(), "shared memory `" + memory.name() + "` shrank while it was in use");
    // The zeros stay mapped: later reads and writes, guarded or not, are safe.
    EXPECT_EQ(touch(memory), 0u);
    memory.data()[SIZE - 1] = 7;
    GuardedAccess later(memory);
    EXPECT_TRUE(later.broken());
  }
}

TEST(GuardedAccess, AnIntactMappingIsNeverBroken) {
  SharedMemory memory = made("intact");
  GuardedAccess guard(memory);
  EXPECT_EQ(touch(memory), 4u * 0x5A);
  EXPECT_FALSE(guard.broken());
  EXPECT_FALSE(memory.broken());
  EXPECT_TRUE(memory.intact());
}

TEST(GuardedAccess, GuardedAnswersTheMappingsErrorInsteadOfItsBytes) {
  SharedMemory memory = made("helper");
  auto before = guarded(memory, [&] { return memory.data()[0]; });
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, 0x5A);
  shrink(memory, 0);
  auto after = guarded(memory, [&] { return memory.data()[PAGE_SIZE]; });
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is<protocol_error::Shrunk>());
  EXPECT_EQ(guarded_or(memory, 99, [&] { return int(memory.data()[0]); }), 99);
}

// A copy from one mapping into another runs inside a scope over each (the
// source's outer, the target's inner): whichever side was cut short owns the
// fault, the other stays intact.
TEST(GuardedAccess, ACopyBetweenTwoMappingsRunsInsideTwoScopes) {
  struct Case {
    const char* what;
    bool source_lost;  // else the target
    std::uint64_t shrunk_to;
  };
  const Case cases[] = {
      {"reading a lost source", true, 0},
      {"writing into a lost target", false, PAGE_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemory from = made("from");
    SharedMemory to = made("to");
    shrink(c.source_lost ? from : to, c.shrunk_to);
    {
      GuardedAccess outer(from);
      GuardedAccess inner(to);
      std::memcpy(to.data(), from.data(), SIZE);
      EXPECT_EQ(outer.broken(), c.source_lost);
      EXPECT_EQ(inner.broken(), !c.source_lost);
    }
    EXPECT_EQ(from.broken(), c.source_lost);
    EXPECT_EQ(to.broken(), !c.source_lost);
    // A lost source was copied as zeros.
    if (c.source_lost) {
      EXPECT_EQ(to.data()[PAGE_SIZE], 0);
    }
  }
}

TEST(GuardedAccess, ScopesOverTheSameMappingAllSeeTheBreak) {
  SharedMemory memory = made("same");
  shrink(memory, 0);
  GuardedAccess outer(memory);
  {
    GuardedAccess inner(memory);
    EXPECT_EQ(touch(memory), 0u);
    EXPECT_TRUE(inner.broken());
  }
  EXPECT_TRUE(outer.broken());
}

TEST(GuardedAccess, EachThreadRecoversInItsOwnScopes) {
  constexpr int THREADS = 4;
  std::vector<SharedMemory> mappings;
  for (int i = 0; i < THREADS; ++i) mappings.push_back(made("thread"));
  // Every other mapping is cut short; all threads read at once.
  for (int i = 0; i < THREADS; i += 2) shrink(mappings[i], 0);
  std::atomic<int> ready{0};
  std::vector<int> broken(THREADS, -1);
  std::vector<std::uint32_t> sums(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) {
      }
      for (int round = 0; round < 100; ++round) {
        GuardedAccess guard(mappings[i]);
        sums[i] = touch(mappings[i]);
        broken[i] = guard.broken() ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(broken[i], i % 2 == 0 ? 1 : 0) << i;
    EXPECT_EQ(sums[i], i % 2 == 0 ? 0u : 4u * 0x5A) << i;
  }
}

TEST(GuardedAccess, ClosingABrokenMappingUnmapsItsZeros) {
  SharedMemory memory = made("close");
  const std::string name = memory.name();
  shrink(memory, 0);
  {
    GuardedAccess guard(memory);
    (void)touch(memory);
  }
  memory.close();
  EXPECT_FALSE(memory.broken());
  EXPECT_EQ(memory.data(), nullptr);
  // Its name is free again for a new mapping.
  EXPECT_TRUE(SharedMemory::create(name, SIZE));
}

// ---- faults the guard does not own, each in a child process of its own ----

class GuardedAccessDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GuardedAccessDeathTest, AFaultOutsideEveryScopeReachesTheEarlierHandler) {
  EXPECT_EXIT(
      {
        install_earlier_handler();
        SharedMemory guarded_one = made("guarded");
        SharedMemory lost = made("lost");
        shrink(lost, 0);
        GuardedAccess guard(guarded_one);  // installs the guard over the earlier handler
        (void)touch(lost);
      },
      ::testing::ExitedWithCode(EARLIER_HANDLER_RAN), "");
}

TEST_F(GuardedAccessDeathTest, AFaultOutsideEveryScopeStillEndsTheProcess) {
  EXPECT_DEATH(
      {
        SharedMemory guarded_one = made("guarded");
        SharedMemory lost = made("lost");
        shrink(lost, 0);
        { GuardedAccess guard(guarded_one); }
        (void)touch(lost);
      },
      "");
}

TEST_F(GuardedAccessDeathTest, AnotherThreadsScopeDoesNotCoverThisThread) {
  EXPECT_EXIT(
      {
        install_earlier_handler();
        SharedMemory lost = made("lost");
        shrink(lost, 0);
        std::atomic<bool> guarding{false};
        std::atomic<bool> done{false};
        std::thread holder([&] {
          GuardedAccess guard(lost);
          guarding = true;
          while (!done) std::this_thread::yield();
        });
        while (!guarding) std::this_thread::yield();
        (void)touch(lost);
        done = true;
        holder.join();
      },
      ::testing::ExitedWithCode(EARLIER_HANDLER_RAN), "");
}

TEST_F(GuardedAccessDeathTest, ASigbusSentByAnotherProcessIsNotAFault) {
  EXPECT_EXIT(
      {
        install_earlier_handler();
        SharedMemory memory = made("sent");
        GuardedAccess guard(memory);
        kill(getpid(), SIGBUS);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      ::testing::ExitedWithCode(EARLIER_HANDLER_RAN), "");
}

}  // namespace
}  // namespace korvex_protocol
