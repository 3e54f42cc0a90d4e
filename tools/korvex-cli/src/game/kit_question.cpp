// ask_running_kit: one question to a kit in the host's place, step by step,
// over a guest link of the tool's own (the link keeps the reply by its id).
#include "korvex/cli/game/kit_question.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/tool_link.hpp"
#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/messages.hpp"

namespace korvex_cli {
namespace {

namespace protocol = korvex_protocol;
using Clock = std::chrono::steady_clock;

// The pause between two turns of the asking loop, about one frame at 60 a second.
constexpr auto CYCLE = std::chrono::milliseconds(16);

std::string host_running_text(std::string_view error) {
  return fmt::format("{} (is Korvex running? Inside Korvex, ask with Redira Ravoze, F4)", error);
}
std::string send_failed_text(std::string_view result) { return fmt::format("sending the question: {}", result); }
std::string no_answer_text(float wait) { return fmt::format("the kit didn't answer within {:.0f} s", wait); }
std::string no_connection_text(std::string_view game_id, float wait) {
  return fmt::format("`{}` didn't connect within {:.0f} s (is the game running with its kit?)", game_id, wait);
}
std::string start_failed_text(std::string_view program, std::string_view error) {
  return fmt::format("starting {}: {}", program, error);
}

// The still test camera: an eye 1.7 m above the origin, looking along -Z.
protocol::Camera test_camera(std::uint64_t id) {
  protocol::Camera camera{};
  camera.camera_id = id;
  // Four numbers to a column, the last column being the move: the world is shifted down by 1.7,
  // which is the same as an eye at height 1.7. There is no rotation, so the camera looks along its
  // own -Z.
  camera.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1.7f, 0, 1};
  // The camera's own placement is the inverse of the view, here a move up by 1.7. A rigid inverse
  // is enough because the view holds no scaling; it would be wrong if one were added.
  camera.camera = korvex_tooling::picture_lag::rigid_inverse(camera.view);
  camera.fov = 70.0f;
  // The aspect has to agree with the size below: 640 / 360 = 1.7777778.
  camera.aspect = 1.7777778f;
  camera.near_plane = 0.05f;
  camera.far_plane = 1000.0f;
  camera.width = 640;
  camera.height = 360;
  return camera;
}

// Whole seconds and the rest are converted apart and then added, so the fraction doesn't pass
// through one large nanosecond count: 2.5 s is 2 + 500000000 / 1e9.
float seconds_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// The closing steps: "exiting" (the link closed), then a started program gets its time to end.
void close_exchange(korvex_host::GuestLink& link, StartedProgram* program) {
  link.close();
  let_program_end(link, program);
}

}  // namespace

// Reads the value of `--wait`. The entire text must be a number, so "20s" and "" give nothing.
// `from_chars` takes no leading plus, so one is removed first and a second is refused.
std::optional<float> parse_seconds_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // `from_chars` leaves `value` untouched when the number is out of range, so the result has to be
  // worked out here. "1e39" fits a double but exceeds the largest float and becomes infinity;
  // "1e-60" fits a double and becomes 0 as a float. Without `stop == end`, trailing letters would
  // slip through.
  if (error == std::errc::result_out_of_range && stop == end) {
    // Too large (or too close to 0) for a float: as a double, then saturated.
    double wide = 0;
    auto [wide_stop, wide_error] = std::from_chars(text.data(), end, wide);
    if (wide_error == std::errc::result_out_of_range) {
      // Even a double can't hold "1e400" or "1e-400", and the error is the same for both, so the
      // sign of the exponent tells them apart: a negative one means 0, anything else infinity.
      const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
      wide = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      if (text.front() == '-') wide = -wide;
    }
    if (std::abs(wide) > std::numeric_limits<float>::max()) {
      return wide < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(wide);
  }
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::string question_too_long_text(std::size_t bytes) {
  return fmt::format("the question with its file is {} bytes; a kit takes at most {}", bytes, LONGEST_QUESTION);
}

korvex::Result<KitAnswer, std::string> ask_running_kit(std::string_view game_id, std::string_view discovery_name,
                                                       std::string_view question, float wait_seconds,
                                                       const std::optional<SpawnRequest>& spawn, QuestionKind kind) {
  // A question with a file is refused before anything is opened or started. Plain questions aren't
  // checked here; they are shortened when sent.
  if (kind == QuestionKind::CarriesFile && question.size() > LONGEST_QUESTION) {
    return failure(question_too_long_text(question.size()));
  }
  protocol::HostDiscovery discovery{std::string(discovery_name)};
  // The name must be made before the link is opened on it. A failure here ends the call with the
  // hint that Korvex itself may be running.
  if (auto made = discovery.make(); !made) return failure(host_running_text(made.error().text()));
  // The channel (the adapter's LUID, ready, one beat) offered for the game.
  ToolLinkOwner owner;
  korvex_host::GuestLink link(owner, discovery);
  link.set_game_id(std::string(game_id));
  const korvex_platform::d3d12::Luid luid = host_adapter_luid();
  if (auto error = link.open(luid.low, luid.high)) return failure(std::move(*error));
  link.wait_for_guest();

  // Started only once the link is open, so the host's side is already there when the program looks
  // for it. Declared after `link`, it is also destroyed before it.
  std::unique_ptr<StartedProgram> program;
  if (spawn) {
    // The program is told the same game id and discovery name that this link uses, or the two
    // wouldn't meet. The user's own arguments come last.
    std::vector<std::string> args = {"--game-id", std::string(game_id), "--discovery", std::string(discovery_name),
                                     "--no-window"};
    args.insert(args.end(), spawn->args.begin(), spawn->args.end());
    auto started = program_starter()(spawn->program, args);
    if (!started) return failure(start_failed_text(spawn->program, started.error()));
    program = std::move(*started);
  }

  // The clock starts after the program has been launched, so launching doesn't use up the wait,
  // but its loading and connecting do. A wait of 0 or less never enters the loop, and an infinite
  // one ends only with an answer or a failed send.
  const auto start = Clock::now();
  std::uint64_t camera_id = 0;
  // 0 stands for "not sent yet". It keeps the question from being sent twice and, after the loop,
  // decides which of the two timeout messages fits.
  std::uint64_t question_id = 0;
  std::optional<KitAnswer> answer;
  while (wait_seconds > seconds_since(start) && !answer) {
    // The question goes once the kit's heartbeat moves; the link's frame
    // beats, writes the camera and reads the kit's messages.
    if (question_id == 0 && link.guest_liveness() == protocol::Liveness::Alive) {
      protocol::Query query;
      query.request_id = link.next_request_id();
      // Cut at LONGEST_QUESTION without splitting a UTF-8 character. For a question with a file
      // this changes nothing, as longer ones were refused above.
      query.text = std::string(protocol::names::truncate_utf8(question, LONGEST_QUESTION));
      const auto pushed = link.push(query);
      if (pushed != protocol::ring::PushResult::Sent) {
        const std::string name = pushed == protocol::ring::PushResult::TooLarge
                                     ? fmt::format("TooLarge ({})", protocol::Message(query).encoded_size())
                                     : std::string(pushed == protocol::ring::PushResult::Full ? "Full" : "Broken");
        // A failed send isn't tried again: the link is closed and the program ended before the
        // error is returned, just as on the normal way out.
        close_exchange(link, program.get());
        return failure(send_failed_text(name));
      }
      question_id = query.request_id;
    }
    // Runs on every turn, also before the question is sent, because the kit must see a living host
    // in order to connect. The camera id grows from 1, so each frame carries a new one.
    link.frame(test_camera(++camera_id), true);
    if (question_id != 0) {
      if (auto reply = link.take_query_reply(question_id)) answer = KitAnswer{reply->ok, std::move(reply->text)};
    }
    // Leaves before the pause, so an answer isn't held back by another 16 ms.
    if (answer) break;
    std::this_thread::sleep_for(CYCLE);
  }
  // Done for answers and timeouts alike. With a spawned program this can take some seconds beyond
  // `wait_seconds`, as the program gets its time to end.
  close_exchange(link, program.get());
  if (answer) return korvex::Ok{std::move(*answer)};
  return failure(question_id != 0 ? no_answer_text(wait_seconds) : no_connection_text(game_id, wait_seconds));
}

}  // namespace korvex_cli
