// ask_running_kit: one question to a kit in the host's place, step by step.
#include "korvex/cli/game/kit_question.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/frame.hpp"
#include "korvex/core/picture_lag/camera_math.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/win/d3d12_device.hpp"

namespace korvex_cli {
namespace {

namespace protocol = korvex_protocol;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t QUESTION_ID = 1;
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
  camera.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1.7f, 0, 1};
  camera.camera = korvex_core::picture_lag::rigid_inverse(camera.view);
  camera.fov = 70.0f;
  camera.aspect = 1.7777778f;
  camera.near_plane = 0.05f;
  camera.far_plane = 1000.0f;
  camera.width = 640;
  camera.height = 360;
  return camera;
}

float seconds_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// The closing steps: "exiting", then a started program gets its time to end.
void close_exchange(protocol::Channel& channel, StartedProgram* program) {
  channel.set_host_state(protocol::HostState::Exiting);
  let_program_end(channel, program);
}

}  // namespace

std::optional<float> parse_seconds_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::result_out_of_range && stop == end) {
    // Too large (or too close to 0) for a float: as a double, then saturated.
    double wide = 0;
    auto [wide_stop, wide_error] = std::from_chars(text.data(), end, wide);
    if (wide_error == std::errc::result_out_of_range) {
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

void publish_host_adapter(protocol::Channel& channel) {
  namespace d3d12 = korvex_win::d3d12;
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return;
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return;
  const auto luid = d3d12::adapter_luid(device->get());
  channel.set_adapter_luid(luid.low, luid.high);
}

std::string question_too_long_text(std::size_t bytes) {
  return fmt::format("the question with its file is {} bytes; a kit takes at most {}", bytes, LONGEST_QUESTION);
}

korvex::Result<KitAnswer, std::string> ask_running_kit(std::string_view game_id, std::string_view discovery_name,
                                                       std::string_view question, float wait_seconds,
                                                       const std::optional<SpawnRequest>& spawn, QuestionKind kind) {
  if (kind == QuestionKind::CarriesFile && question.size() > LONGEST_QUESTION) {
    return failure(question_too_long_text(question.size()));
  }
  auto table = protocol::Discovery::create(discovery_name);
  if (!table) return failure(host_running_text(table.error().text()));
  const std::string channel_name = protocol::names::channel_name(game_id, korvex_base::system::current_process_id());
  auto channel = protocol::Channel::create(channel_name, game_id);
  if (!channel) return failure(channel.error().text());
  publish_host_adapter(*channel);
  channel->set_host_state(protocol::HostState::Ready);
  channel->beat();
  if (auto offered = table->register_entry(game_id, 0, channel_name); !offered) {
    return failure(offered.error().text());
  }

  std::unique_ptr<StartedProgram> program;
  if (spawn) {
    std::vector<std::string> args = {"--game-id", std::string(game_id), "--discovery", std::string(discovery_name),
                                     "--no-window"};
    args.insert(args.end(), spawn->args.begin(), spawn->args.end());
    auto started = program_starter()(spawn->program, args);
    if (!started) return failure(start_failed_text(spawn->program, started.error()));
    program = std::move(*started);
  }

  const auto start = Clock::now();
  std::uint64_t camera_id = 0;
  bool sent = false;
  std::optional<KitAnswer> answer;
  while (wait_seconds > seconds_since(start) && !answer) {
    channel->beat();
    table->beat();
    channel->write_camera(test_camera(++camera_id));
    if (!sent && channel->guest_alive() == protocol::Liveness::Alive) {
      protocol::Query query;
      query.request_id = QUESTION_ID;
      query.text = std::string(protocol::names::truncate_utf8(question, LONGEST_QUESTION));
      const auto pushed = channel->send(query);
      if (pushed != protocol::ring::PushResult::Sent) {
        const std::string name = pushed == protocol::ring::PushResult::TooLarge
                                     ? fmt::format("TooLarge ({})", protocol::Message(query).encoded_size())
                                     : std::string(pushed == protocol::ring::PushResult::Full ? "Full" : "Broken");
        close_exchange(*channel, program.get());
        return failure(send_failed_text(name));
      }
      sent = true;
    }
    while (true) {
      auto received = channel->receive();
      if (received && !*received) break;
      if (!received) {
        if (channel->intact()) continue;  // a bad message was skipped
        break;
      }
      if (const auto* reply = (*received)->get_if<protocol::QueryReply>(); reply && reply->request_id == QUESTION_ID) {
        answer = KitAnswer{reply->ok != 0, protocol::text_from_bytes(reply->text)};
      }
    }
    if (answer) break;
    std::this_thread::sleep_for(CYCLE);
  }
  close_exchange(*channel, program.get());
  if (answer) return korvex::Ok{std::move(*answer)};
  return failure(sent ? no_answer_text(wait_seconds) : no_connection_text(game_id, wait_seconds));
}

}  // namespace korvex_cli
