// The guest of the guest view's input test: claims the host's offer for its
// game id, opens the channel and then, on every pass, beats and takes what the
// host sends. It keeps the RawInput and Teleport messages and answers two
// queries:
//
//   "view X Y Z FOV MODE DISTANCE FLAGS"  writes the View block with these
//                                          values (view id counting from 1);
//   "chunks"                               answers "chunk X Y Z TRIANGLES" for
//                                          every CollisionChunk taken, in order;
//   "report"                               answers one line per Teleport and
//                                          RawInput taken since the last report,
//                                          then the InputState and Camera
//                                          blocks as they read now.
//
// Report lines (numbers as fmt writes them, floats exactly):
//   teleport ID PX PY PZ QX QY QZ QW SX SY SZ
//   raw KIND CODE VALUE X Y
//   input ID BUTTONS MOVE_X MOVE_Y YAW PITCH FLAGS      ("input none" before any)
//   camera ID OX OY OZ FOV ASPECT NEAR FAR WIDTH HEIGHT ("camera none" before any)
// It ends when the host state becomes 4 (exiting), or after 30 s without the host.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/guest_connect.hpp"
#include "../support/guest_loop.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

namespace {

std::string report(const kp::GuestChannel& channel, std::vector<std::string>& lines) {
  std::string text;
  for (auto& line : lines) text += line + "\n";
  lines.clear();
  if (auto input = channel.read_input())
    text += fmt::format("input {} {} {} {} {} {} {}\n", input->input_id, input->buttons, input->move_x, input->move_y,
                        input->look_yaw, input->look_pitch, input->flags);
  else
    text += "input none\n";
  if (auto camera = channel.read_camera())
    text += fmt::format("camera {} {} {} {} {} {} {} {} {} {}\n", camera->camera_id, camera->camera[12],
                        camera->camera[13], camera->camera[14], camera->fov, camera->aspect, camera->near_plane,
                        camera->far_plane, camera->width, camera->height);
  else
    text += "camera none\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: input_guest GAME_ID\n");
    return 1;
  }
  auto channel = korvex_godot::testing::connect_guest(argv[1]);
  if (!channel) return 2;
  channel->set_guest_state(kp::GuestState::Connected);
  channel->beat();

  std::vector<std::string> lines;
  std::string chunks;
  uint64_t view_id = 0;
  return korvex_godot::testing::run_guest_loop(*channel, [&](const kp::Message& m) -> std::optional<int> {
    if (auto* r = m.get_if<kp::RawInput>()) {
      lines.push_back(fmt::format("raw {} {} {} {} {}", uint32_t(r->kind), r->code, r->value, r->x, r->y));
    } else if (auto* t = m.get_if<kp::Teleport>()) {
      const kp::Transform& x = t->transform;
      lines.push_back(fmt::format("teleport {} {} {} {} {} {} {} {} {} {} {}", t->request_id, x.position.x,
                                  x.position.y, x.position.z, x.rotation.x, x.rotation.y, x.rotation.z, x.rotation.w,
                                  x.scale.x, x.scale.y, x.scale.z));
    } else if (auto* c = m.get_if<kp::CollisionChunk>()) {
      chunks += fmt::format("chunk {} {} {} {}\n", c->chunk_x, c->chunk_y, c->chunk_z, c->triangles.size());
    } else if (auto* q = m.get_if<kp::Query>()) {
      kp::QueryReply reply;
      reply.request_id = q->request_id;
      reply.ok = 1;
      if (q->text == "chunks") {
        reply.text = chunks;
      } else if (q->text == "report") {
        reply.text = report(*channel, lines);
      } else if (q->text.rfind("view ", 0) == 0) {
        kp::View view{};
        std::istringstream in(q->text.substr(5));
        in >> view.eye.x >> view.eye.y >> view.eye.z >> view.fov >> view.camera_mode >> view.camera_distance >>
            view.flags;
        view.view_id = ++view_id;
        channel->write_view(view);
        reply.text = "ok";
      } else {
        reply.ok = 0;
        reply.text = "unknown query";
      }
      (void)channel->send(reply);
    }
    return std::nullopt;
  });
}
