// System and process sampling: the machine's physical memory, and a sampler that
// turns a process's memory, processor time and GPU memory into one sample per
// call, with the processor share since the previous sample of that process.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/processes/process.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

namespace korvex_platform {

// The machine's physical memory, bytes.
struct SystemMemory {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
korvex::Result<SystemMemory, WindowsError> system_memory();

// One measurement of one process.
struct ProcessSample {
  std::optional<double> cpu_percent;  // of the whole machine since the previous sample; none on the first
  std::uint64_t working_set = 0;
  std::uint64_t private_bytes = 0;
  std::uint64_t gpu_dedicated = 0;
  std::uint64_t gpu_shared = 0;
};

// Where a sampler takes its readings from: the system's, or a test's.
struct SamplerSources {
  std::function<korvex::Result<process::MemoryUsage, WindowsError>(std::uint32_t)> memory_usage;
  std::function<korvex::Result<std::chrono::nanoseconds, WindowsError>(std::uint32_t)> cpu_time;
  std::function<korvex::Result<process::GpuMemory, WindowsError>(std::uint32_t)> gpu_memory;
  std::function<std::chrono::steady_clock::time_point()> now;
  double cpu_count = 1;  // logical processors

  static SamplerSources system();
};

// A sampler owned by one thread (it is not shared). It remembers the previous
// sample of every process it has seen.
class ProcessSampler {
 public:
  ProcessSampler();
  explicit ProcessSampler(SamplerSources sources);

  // Memory and processor errors end the sample with that error and leave the
  // sampler unchanged; GPU errors read as zeros.
  korvex::Result<ProcessSample, WindowsError> sample(std::uint32_t pid);

 private:
  struct Previous {
    std::chrono::steady_clock::time_point when;
    std::chrono::nanoseconds cpu;
  };
  SamplerSources sources_;
  std::unordered_map<std::uint32_t, Previous> last_;
};

}  // namespace korvex_platform
