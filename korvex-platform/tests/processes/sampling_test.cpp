/*
 * Checks how processor use, memory and GPU figures of a process become one sample, first against a
 * hand-moved clock and made-up counters, then against the real system. A test changes the fields
 * of FakeMachine between two calls of the sampler, which reads them through callbacks and works
 * out a percentage from the difference to the last good sample of the same id. The first sample of
 * an id therefore carries no percentage.
 */
#include "korvex/platform/processes/sampling.hpp"

#include "korvex/base/system.hpp"
#include "korvex/platform/fail.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;
using namespace std::chrono_literals;

// A process and a clock under the test's control.
struct FakeMachine {
  std::chrono::steady_clock::time_point now{};
  std::chrono::nanoseconds cpu{0};
  bool memory_fails = false;
  bool gpu_fails = false;

  // The callbacks hold this, so the machine must stay in place and outlive the sampler built from
  // them; in return, a field changed later counts from the next sample on.
  SamplerSources sources(double cpus) {
    SamplerSources s;
    s.memory_usage = [this](std::uint32_t) -> korvex::Result<process::MemoryUsage, WindowsError> {
      if (memory_fails) return fail(WindowsError{INVALID_PARAMETER, std::nullopt});
      return process::MemoryUsage{1000, 2000};
    };
    s.cpu_time = [this](std::uint32_t) -> korvex::Result<std::chrono::nanoseconds, WindowsError> { return cpu; };
    s.gpu_memory = [this](std::uint32_t) -> korvex::Result<process::GpuMemory, WindowsError> {
      if (gpu_fails) return fail(WindowsError{0x800007D0, std::nullopt});
      return process::GpuMemory{30, 40};
    };
    s.now = [this] { return now; };
    s.cpu_count = cpus;
    return s;
  }
};

TEST(ProcessSampler, PercentOfTheWholeMachine) {
  FakeMachine machine;
  ProcessSampler sampler(machine.sources(8));
  auto first = sampler.sample(42);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cpu_percent);
  EXPECT_EQ(first->working_set, 1000u);
  EXPECT_EQ(first->private_bytes, 2000u);
  EXPECT_EQ(first->gpu_dedicated, 30u);
  EXPECT_EQ(first->gpu_shared, 40u);

  machine.now += 1s;
  machine.cpu += 1s;  // one of eight processors busy for the whole second
  auto second = sampler.sample(42);
  ASSERT_TRUE(second && second->cpu_percent);
  // 1 s of processor time over 1 s of clock on 8 processors: 1 / (1 * 8) = 12.5 percent.
  EXPECT_NEAR(*second->cpu_percent, 12.5, 1e-9);

  auto no_wall = sampler.sample(42);  // no time has passed
  ASSERT_TRUE(no_wall);
  EXPECT_FALSE(no_wall->cpu_percent);

  machine.now += 2s;
  machine.cpu -= 1s;  // a reused id whose new process has used less: 0, not negative
  auto reused = sampler.sample(42);
  ASSERT_TRUE(reused && reused->cpu_percent);
  EXPECT_EQ(*reused->cpu_percent, 0.0);

  auto other = sampler.sample(7);  // each process id has its own history
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->cpu_percent);
}

TEST(ProcessSampler, FailuresLeaveTheHistoryAlone) {
  FakeMachine machine;
  ProcessSampler sampler(machine.sources(2));
  ASSERT_TRUE(sampler.sample(1));
  machine.now += 1s;
  machine.cpu += 1s;
  machine.memory_fails = true;
  EXPECT_FALSE(sampler.sample(1));
  machine.memory_fails = false;
  machine.gpu_fails = true;
  machine.now += 1s;
  // 1 s of processor time over the 2 s since the first sample, on 2 processors: 1 / (2 * 2) = 25
  // percent. Had the failed call been remembered, the processor time would not have grown since
  // and the result would be 0.
  auto sample = sampler.sample(1);  // compared with the first sample, not the failed one
  ASSERT_TRUE(sample && sample->cpu_percent);
  EXPECT_NEAR(*sample->cpu_percent, 25.0, 1e-9);
  // Unlike a memory failure, a GPU failure doesn't fail the sample: its figures just read 0.
  EXPECT_EQ(sample->gpu_dedicated, 0u);
  EXPECT_EQ(sample->gpu_shared, 0u);
}

TEST(SystemSampling, MemoryAndTheHostsOwnSample) {
  auto memory = system_memory();
  ASSERT_TRUE(memory) << memory.error().text();
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);

  ProcessSampler sampler;
  auto sample = sampler.sample(korvex_base::system::current_process_id());
  ASSERT_TRUE(sample) << sample.error().text();
  EXPECT_GT(sample->working_set, 0u);
  EXPECT_FALSE(sample->cpu_percent);
  EXPECT_FALSE(sampler.sample(0x7FFFFFF0u));
}

TEST(SystemSampling, NoGpuFiguresForAProcessWithoutGpu) {
  auto gpu = process::gpu_memory(korvex_base::system::current_process_id());
  if (!gpu) GTEST_SKIP() << "the system's GPU counters cannot be read here: " << gpu.error().text();
  EXPECT_EQ(gpu->dedicated, 0u);
  EXPECT_EQ(gpu->shared, 0u);
}

}  // namespace
