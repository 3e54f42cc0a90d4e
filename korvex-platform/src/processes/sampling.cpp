// Sampling processes: the machine's memory, and a process's memory and
// processor time from the platform (or a test's sources), with the processor
// share since the previous sample of that process.
#include "korvex/platform/processes/sampling.hpp"

#include "korvex/platform/fail.hpp"
#include "processes/process_calls.hpp"

namespace korvex_platform {

// Turns a process's running total of processor time into a share by keeping, per pid, the total
// and clock reading of its last sample. The sampler reaches processes and the clock only through
// its sources, which the default constructor ties to the platform. A failed memory or processor
// time reading ends the sample with that error and leaves the stored reading untouched.
korvex::Result<SystemMemory, WindowsError> system_memory() { return platform::system_memory(); }

SamplerSources SamplerSources::system() {
  SamplerSources sources;
  sources.memory_usage = [](std::uint32_t pid) { return platform::memory_usage(pid); };
  sources.cpu_time = [](std::uint32_t pid) { return platform::cpu_time(pid); };
  sources.gpu_memory = [](std::uint32_t pid) { return platform::gpu_memory(pid); };
  sources.now = [] { return std::chrono::steady_clock::now(); };
  sources.cpu_count = platform::logical_processors();
  return sources;
}

ProcessSampler::ProcessSampler() : ProcessSampler(SamplerSources::system()) {}

ProcessSampler::ProcessSampler(SamplerSources sources) : sources_(std::move(sources)) {
  // Written as a negation so that NaN also becomes 1; sample() divides by this count.
  if (!(sources_.cpu_count >= 1)) sources_.cpu_count = 1;
}

korvex::Result<ProcessSample, WindowsError> ProcessSampler::sample(std::uint32_t pid) {
  auto memory = sources_.memory_usage(pid);
  if (!memory) return fail(memory.error());
  auto cpu = sources_.cpu_time(pid);
  if (!cpu) return fail(cpu.error());
  auto now = sources_.now();

  ProcessSample sample;
  sample.working_set = memory->working_set;
  sample.private_bytes = memory->private_bytes;
  auto previous = last_.find(pid);
  if (previous != last_.end()) {
    double wall = std::chrono::duration<double>(now - previous->second.when).count();
    if (wall > 0) {
      // A total below the stored one, possible once a pid names a newer process, counts as no time
      // spent instead of a negative share.
      auto spent = *cpu > previous->second.cpu ? *cpu - previous->second.cpu : std::chrono::nanoseconds(0);
      double delta = std::chrono::duration<double>(spent).count();
      // One second spent over two seconds of wall time on 4 processors gives 1 / 2 / 4 * 100 =
      // 12.5.
      sample.cpu_percent = delta / wall / sources_.cpu_count * 100.0;
    }
    previous->second = Previous{now, *cpu};
  } else {
    // The first sample of a pid only sets the baseline, so cpu_percent keeps its initial value.
    last_.emplace(pid, Previous{now, *cpu});
  }

  // GPU figures are optional: an error here leaves both fields as they were and the sample still
  // succeeds.
  if (auto gpu = sources_.gpu_memory(pid)) {
    sample.gpu_dedicated = gpu->dedicated;
    sample.gpu_shared = gpu->shared;
  }
  return sample;
}

}  // namespace korvex_platform
