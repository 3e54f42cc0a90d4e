// `selftest`: the checks of one started process (window, priority, EcoQoS,
// memory, GPU memory, suspend and resume with CPU time), then the sound
// capture of a PowerShell process playing the test tone. Every process the
// command starts is ended on every path (resumed, terminated, waited for).
#include "korvex/cli/selftest.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvex/cli/process_tools.hpp"
#include "korvex/platform/sound/audio_capture.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/windows/window.hpp"

namespace korvex_cli {

namespace process = korvex_platform::process;
namespace window = korvex_platform::window;
namespace audio = korvex_platform::audio;
using process::Child;
using process::Priority;
using Clock = std::chrono::steady_clock;

namespace {

// Exercises the platform's process, window and sound calls on real programs and prints one line
// per check. run_selftest shares one Reporter, and through it one pair of counters, between the
// two program runs and the sound checks, then turns the failed count into the command's result. A
// failure in one part doesn't keep the next from running. Within a program the steps share one
// live process, so their order matters: it has to be resumed before it can be seen to run again.
constexpr auto WINDOW_WAIT = std::chrono::seconds(10);
constexpr auto WINDOW_POLL = std::chrono::milliseconds(100);
constexpr auto SETTLE = std::chrono::milliseconds(1500);
constexpr auto CPU_WAIT = std::chrono::milliseconds(600);
// Capture begins right after PowerShell is started, so this time also has to cover its start-up
// before the tone is heard.
constexpr auto CAPTURE_TIME = std::chrono::milliseconds(4500);
constexpr double MEBIBYTE = 1048576.0;

// Skipped checks are counted in neither field.
struct Counters {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
};

// Holds references only, so the counters and the stream must outlive it.
class Reporter {
 public:
  Reporter(Counters& counters, std::ostream& out) : counters_(counters), out_(out) {}
  void step(std::string_view label, std::string_view step, bool ok, std::string_view detail) {
    // The conditional yields the counter itself, not a copy, so the increment lands in the shared
    // Counters.
    ++(ok ? counters_.passed : counters_.failed);
    print(ok ? "PASS" : "FAIL", label, step, detail);
  }
  void skip(std::string_view label, std::string_view step, std::string_view detail) {
    print("skip", label, step, detail);
  }

 private:
  void print(std::string_view status, std::string_view label, std::string_view step, std::string_view detail) {
    out_ << check_line(status, label, step, detail) << "\n";
    // Steps can take seconds; flushing shows each result before the next one begins.
    out_.flush();
  }
  Counters& counters_;
  std::ostream& out_;
};

// 1572864 bytes gives "1.5 MB".
std::string mb(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / MEBIBYTE); }

// A failed read counts as zero, so callers get a plain duration to compare.
std::chrono::nanoseconds cpu_or_zero(std::uint32_t pid) {
  auto time = process::cpu_time(pid);
  return time ? *time : std::chrono::nanoseconds(0);
}

// Resumes (the process may be suspended), terminates and waits, every result ignored.
void stop_child_process(Child& child) {
  (void)process::resume_process(child.pid());
  (void)child.terminate();
  (void)child.wait();
}

// `expects_3d` decides how the GPU memory and resume checks judge the program.
struct Prepared {
  std::string label;
  std::string program;
  std::vector<std::string> args;
  bool expects_3d = false;
};

void selftest_process(Reporter& report, const Prepared& command) {
  const std::string_view label = command.label;
  auto started = Child::start(command.program, command.args, process::ChildOutput::Null);
  if (!started) {
    report.step(label, "starts", false, started.error().text());
    return;
  }
  // From here to the stop at the end no step returns early, since that would leave the program
  // running. A new check has to report its failure and carry on.
  Child child = std::move(*started);
  const std::uint32_t pid = child.pid();

  std::optional<window::Window> main;
  const auto deadline = Clock::now() + WINDOW_WAIT;
  // A program's window appears some time after its start, so it is looked for every 100 ms until
  // the deadline. The steady clock keeps changes to the system time from stretching or cutting the
  // wait.
  while (!main && Clock::now() < deadline) {
    main = window::find_main_window(pid);
    if (!main) std::this_thread::sleep_for(WINDOW_POLL);
  }
  if (!main) {
    report.step(label, "finds its main window", false, "no window within 10 s");
  } else {
    report.step(label, "finds its main window", true, "\"" + window::window_title(*main) + "\"");
    // The move hands back the old rectangle, which is both the detail printed and the place to
    // return to.
    auto old = window::move_window_off_screen(*main);
    if (!old) {
      report.step(label, "moves off-screen", false, old.error().text());
    } else {
      auto off = window::is_window_off_screen(*main);
      report.step(label, "moves off-screen", off && *off, fmt::format("was at {},{}", old->left, old->top));
      bool back = false;
      if (auto moved = window::move_window(*main, old->left, old->top); moved) {
        // A successful move call isn't enough: the position is read back, and a window that was at
        // 200,150 must be at exactly 200,150 again.
        auto now = window::window_rect(*main);
        back = now && now->left == old->left && now->top == old->top;
      }
      report.step(label, "moves back", back, "");
    }
  }

  bool lowered = false;
  // Passes only if the level read back is the one just set. Normal priority is then restored
  // whatever happened, so the later steps don't run lowered.
  if (auto set = process::set_priority(pid, Priority::BelowNormal); set) {
    auto level = process::get_priority(pid);
    lowered = level && *level == Priority::BelowNormal;
  }
  (void)process::set_priority(pid, Priority::Normal);
  report.step(label, "sets CPU priority", lowered, "below normal, then back");

  // Turning it off is tried only once turning it on has worked, so the last branch means that both
  // calls succeeded.
  if (auto on = process::set_eco_qos(pid, true); !on) {
    report.step(label, "turns EcoQoS on and off", false, on.error().text());
  } else if (auto off = process::set_eco_qos(pid, false); !off) {
    report.step(label, "turns EcoQoS on and off", false, off.error().text());
  } else {
    report.step(label, "turns EcoQoS on and off", true, "");
  }

  // Gives the program time to load and draw before its memory is measured.
  std::this_thread::sleep_for(SETTLE);
  auto memory = process::memory_usage(pid);
  if (!memory) {
    report.step(label, "reads RAM use", false, memory.error().text());
  } else {
    // The reading must also be plausible: a working set of exactly 1048576 bytes still fails, one
    // byte more passes.
    report.step(label, "reads RAM use", memory->working_set > 1048576,
                fmt::format("working set {}, private {}", mb(memory->working_set), mb(memory->private_bytes)));
  }
  auto gpu = process::gpu_memory(pid);
  if (!gpu) {
    report.step(label, "reads GPU memory", false, gpu.error().text());
  } else if (command.expects_3d) {
    // A program that draws in 3D must hold some dedicated memory; for others any successful
    // reading passes, zero included.
    report.step(label, "reads GPU memory", gpu->dedicated != 0,
                fmt::format("dedicated {}, shared {}", mb(gpu->dedicated), mb(gpu->shared)));
  } else {
    report.step(label, "reads GPU memory", true,
                fmt::format("dedicated {}, shared {} (no 3D work expected)", mb(gpu->dedicated), mb(gpu->shared)));
  }

  auto suspended = process::suspend_process(pid);
  if (!suspended) {
    report.step(label, "suspend: uses no CPU", false, suspended.error().text());
  } else {
    // The first sample is taken after the suspend, so CPU time used earlier doesn't count. 310 ms
    // followed by 310 ms passes; any growth during the 600 ms wait fails.
    const auto first = cpu_or_zero(pid);
    std::this_thread::sleep_for(CPU_WAIT);
    const auto second = cpu_or_zero(pid);
    report.step(label, "suspend: uses no CPU", first == second,
                fmt::format("CPU time {} -> {}", duration_text(first), duration_text(second)));
    auto resumed = process::resume_process(pid);
    // A 3D program keeps drawing, so its CPU time must grow past `second`. An idle one may use
    // none at all, so finding its window again stands in for that.
    if (command.expects_3d) {
      std::this_thread::sleep_for(CPU_WAIT);
      const auto third = cpu_or_zero(pid);
      report.step(label, "resume: runs again", resumed && third > second,
                  fmt::format("CPU time {} -> {}", duration_text(second), duration_text(third)));
    } else {
      report.step(label, "resume: runs again", resumed && window::find_main_window(pid).has_value(),
                  "window still there");
    }
  }
  stop_child_process(child);
}

// Tests only that the path exists; a lookup error gives false instead of an exception.
bool readable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

// The early returns all come before the player has started, so they leave no process behind.
void sound_checks(Reporter& report, const std::filesystem::path& folder) {
  constexpr std::string_view label = "audio";
  const std::filesystem::path tone_path = folder / "selftest_tone.wav";
  // The output folder is made as every command's --out folder is.
  if (auto made = make_output_folder(folder); !made) {
    report.step(label, "writes a test tone", false, made.error());
    return;
  }
  if (auto written = audio::write_wav(audio::sine_tone(440, 2.5, 0.05), tone_path); !written) {
    report.step(label, "writes a test tone", false, written.error());
    return;
  }
  // -NoProfile keeps the user's profile scripts from running first, and -NonInteractive keeps
  // PowerShell from waiting at a prompt.
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-Command",
                                         play_tone_command(korvex_platform::files::path_text(tone_path))};
  auto started = Child::start("powershell", args, process::ChildOutput::Null);
  if (!started) {
    report.step(label, "plays a test tone", false, started.error().text());
    return;
  }
  Child player = std::move(*started);
  // The command plays synchronously, so PowerShell, whose pid is captured, stays alive while the
  // tone sounds.
  auto captured = audio::capture_process_audio(player.pid(), CAPTURE_TIME);
  if (!captured) {
    report.step(label, "captures one process's sound", false, captured.error().text());
  } else {
    // The saved file is an extra for listening; the verdict comes from the samples in memory, so
    // the result of writing is ignored.
    const std::filesystem::path captured_path = folder / "selftest_captured.wav";
    (void)audio::write_wav(*captured, captured_path);
    // Halved because each instant takes two samples: 432000 samples at a rate of 48000 are 4.5
    // seconds.
    const double seconds = static_cast<double>(captured->samples.size()) * 0.5 / static_cast<double>(captured->rate);
    const double pitch = audio::zero_crossing_frequency(*captured);
    const double loudness = audio::pcm_rms(*captured);
    // Both tests are needed: loudness rules out silence, and pitch rules out other sound. 455 Hz
    // passes, while 460 Hz is exactly 20 away and fails.
    report.step(label, "captures one process's sound", loudness > 0.003 && std::abs(pitch - 440.0) < 20.0,
                fmt::format("{:.1f} s, loudness {:.3f}, pitch ~{:.0f} Hz (played 440 Hz) -> {}", seconds, loudness,
                            pitch, korvex_platform::files::path_text(captured_path)));
  }
  stop_child_process(player);
}

}  // namespace

std::string check_line(std::string_view status, std::string_view label, std::string_view step,
                       std::string_view detail) {
  // The widths are minimums, so longer text pushes the columns on and isn't cut. The status needs
  // no width, as the three words used are all four letters long.
  return fmt::format("{}  {:14} {:34} {}", status, label, step, detail);
}

std::string play_tone_command(std::string_view path) {
  std::string quoted;
  for (char c : path) {
    quoted += c;
    // Inside PowerShell's single quotes only the quote itself needs escaping, by doubling:
    // `C:\it's\a.wav` becomes `'C:\it''s\a.wav'`. A `$` in the path stays literal.
    if (c == '\'') quoted += '\'';
  }
  return "(New-Object Media.SoundPlayer '" + quoted + "').PlaySync()";
}

korvex::Result<SelftestArgs, std::string> parse_selftest_args(Words words) {
  SelftestArgs args;
  bool out_given = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--out") {
      if (i + 1 >= words.size()) return failure("--out DIR");
      // The increment consumes the value, so the loop doesn't read it as an option. If an option
      // is repeated, the last value wins.
      args.out = korvex_platform::files::path_from_utf8(words[++i]);
      out_given = true;
    } else if (words[i] == "--mock-guest") {
      if (i + 1 >= words.size()) return failure("--mock-guest PATH");
      args.mock_guest = words[++i];
    } else {
      return failure(fmt::format("unknown argument {}", words[i]));
    }
  }
  if (!out_given) {
    std::error_code error;
    args.out = std::filesystem::temp_directory_path(error);
  }
  return args;
}

CommandResult run_selftest(const SelftestArgs& args, std::ostream& out) {
  Counters counters;
  Reporter report(counters, out);
  // A program that isn't there is skipped, not failed, so the command can still succeed without
  // it.
  if (!readable(korvex_platform::files::path_from_utf8(args.mock_guest))) {
    report.skip("mock-guest", "all checks", args.mock_guest + " not built");
  } else {
    selftest_process(report, {"mock-guest", args.mock_guest, {"--standalone", "--game-id", "selftest.cube"}, true});
  }
  if (!readable(korvex_platform::files::path_from_utf8(CHARMAP_PATH))) {
    report.skip("Character Map", "all checks", "charmap.exe not found");
  } else {
    selftest_process(report, {"Character Map", std::string(CHARMAP_PATH), {}, false});
  }
  sound_checks(report, args.out);
  out << fmt::format("{} passed, {} failed\n", counters.passed, counters.failed);
  out.flush();
  // The totals are printed before this, so a failing run shows them too.
  if (counters.failed != 0) return failure(std::string(SOME_CHECKS_FAILED));
  return korvex::ok();
}

CommandResult run_selftest_command(Words words, std::ostream& out) {
  // Bad arguments end the command before any process is started.
  auto args = parse_selftest_args(words);
  if (!args) return failure(args.error());
  return run_selftest(*args, out);
}

}  // namespace korvex_cli
