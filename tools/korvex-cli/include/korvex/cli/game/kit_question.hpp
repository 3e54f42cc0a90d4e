// Asking a running game's kit one question, in the host's place: the tool
// makes the discovery table and one channel, offers the channel for the game,
// keeps the host's heartbeats and a still test camera going, sends one Query
// and waits for the QueryReply with the same request id. Only while Korvex
// itself is closed (it holds the table); inside Korvex, Redira Ravoze asks.
//
// The tool may start the game itself (normally the test guest) and stops it
// again afterwards: state "exiting", up to 3 s to end by itself while the
// heartbeat goes on, then terminated.
//
//   auto answer = ask_running_kit("fake.cube", names::DISCOVERY_NAME, "info", 20.0f, std::nullopt);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_protocol {
class Channel;
}

namespace korvex_cli {

// A program to start before asking, and what to add to its arguments.
struct SpawnRequest {
  std::string program;
  std::vector<std::string> args;
};

struct KitAnswer {
  bool ok = false;
  std::string text;  // UTF-8, invalid sequences replaced
};

inline constexpr std::size_t LONGEST_QUESTION = 60000;

// A question that carries a whole file (`game test`, `router reload`) is
// refused over LONGEST_QUESTION bytes, since a cut file would reach the kit as
// half a file; a plain question is cut there at a character boundary.
enum class QuestionKind { Plain, CarriesFile };

korvex::Result<KitAnswer, std::string> ask_running_kit(std::string_view game_id, std::string_view discovery_name,
                                                       std::string_view question, float wait_seconds,
                                                       const std::optional<SpawnRequest>& spawn,
                                                       QuestionKind kind = QuestionKind::Plain);

// A wait in seconds given as text: a floating-point number as the whole text
// (a leading "+", "inf" and "nan" too); a value beyond a float's range is
// infinite (or 0 when it is that close to 0). None when it isn't a number.
std::optional<float> parse_seconds_value(std::string_view text);
// Writes the high-performance adapter's LUID into the channel header, when a
// Direct3D 12 device can be made on it (the device is released at once);
// otherwise the header is left as it is.
void publish_host_adapter(korvex_protocol::Channel& channel);

// "the question with its file is {} bytes; a kit takes at most {}"
std::string question_too_long_text(std::size_t bytes);

// ---- starting programs ----
// The tool's commands start programs (the test guest) through this one seam:
// start from an argument vector, sharing the tool's console (what the program
// writes on its standard output goes to the tool's standard error); ask
// whether it ended without blocking; terminate; wait. The platform layer's
// child-process facility stands behind it; tests may put in a starter of
// their own.
class StartedProgram {
 public:
  virtual ~StartedProgram() = default;
  virtual bool ended() = 0;
  virtual void terminate() = 0;
  virtual void wait() = 0;
};
using ProgramStarter = std::function<korvex::Result<std::unique_ptr<StartedProgram>, std::string>(
    const std::string& program, const std::vector<std::string>& args)>;

// The starter in use, and a way to put another in for the length of a scope.
const ProgramStarter& program_starter();
// The end of a program the tool started, once the channel's host state says
// "exiting": up to 3 s to end by itself while the host heartbeat goes on every
// 20 ms, then terminated; waited for either way. Nothing for no program.
void let_program_end(korvex_protocol::Channel& channel, StartedProgram* program);

class ScopedProgramStarter {
 public:
  explicit ScopedProgramStarter(ProgramStarter starter);
  ~ScopedProgramStarter();
  ScopedProgramStarter(const ScopedProgramStarter&) = delete;
  ScopedProgramStarter& operator=(const ScopedProgramStarter&) = delete;

 private:
  ProgramStarter previous_;
};

}  // namespace korvex_cli
