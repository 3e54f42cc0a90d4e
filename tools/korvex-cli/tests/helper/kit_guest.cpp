// The helper as a small kit that answers one question, as a game's kit
// answers `router check --live` and `router reload`:
//   kit DISCOVERY GAME_ID ANSWER_FILE QUESTION_FILE
// It claims the host's offer for GAME_ID (trying for up to 20 s), waits for
// one Query, writes the question's text into QUESTION_FILE and replies with
// ANSWER_FILE: its first line "ok" accepts, anything else refuses, and the
// rest of the file is the answer's text. It ends when the host says it is
// exiting, or after 20 s more.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"

namespace kp = korvex_protocol;

int run_kit_guest(std::string_view discovery, std::string_view game_id, const char* answer_file,
                  const char* question_file) {
  using Clock = std::chrono::steady_clock;
  std::ifstream answer_in(answer_file, std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(answer_in)), std::istreambuf_iterator<char>());
  const std::size_t first_line = answer.find('\n');
  const bool accepts = answer.substr(0, first_line) == "ok";
  const std::string text = first_line == std::string::npos ? std::string() : answer.substr(first_line + 1);

  auto give_up = Clock::now() + std::chrono::seconds(20);
  korvex::Result<std::string, kp::ProtocolError> name = kp::Discovery::claim(discovery, game_id);
  while (!name && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name = kp::Discovery::claim(discovery, game_id);
  }
  if (!name) return 3;
  auto channel = kp::GuestChannel::open(*name);
  if (!channel) return 4;
  channel->set_guest_state(kp::GuestState::Connected);

  give_up = Clock::now() + std::chrono::seconds(20);
  bool answered = false;
  while (Clock::now() < give_up && channel->host_state() != static_cast<std::uint32_t>(kp::HostState::Exiting)) {
    channel->beat();
    while (!answered) {
      auto received = channel->receive();
      if (!received || !*received) break;
      const auto* query = (*received)->get_if<kp::Query>();
      if (query == nullptr) continue;
      std::ofstream(question_file, std::ios::binary) << query->text;
      kp::QueryReply reply;
      reply.request_id = query->request_id;
      reply.ok = accepts ? 1 : 0;
      reply.text = text;
      answered = channel->send(reply) == kp::ring::PushResult::Sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  channel->set_guest_state(kp::GuestState::Closed);
  return answered ? 0 : 5;
}
