// The kit's 26 exports. Each runs its body under the panic guard; texts come
// in as (pointer, length) and are decoded as UTF-8 with replacement, and go
// out through the caller's buffer without a terminating zero. A call before
// the link exists does nothing and gives false, -1 or nothing.
#include "korvex/unreal/exports.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "coords.hpp"
#include "guard.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "link.hpp"
#include "process_link.hpp"
#include "log.hpp"
#include "manifest_lua.hpp"
#include "texts.hpp"
#include "world.hpp"

namespace kp = korvex_protocol;
using namespace korvex_unreal;

namespace {

// Translates flat C calls into work on the link, the capture and the world code. Reading calls
// copy a block out of the channel or take the front of a queue, convert it through the anchor and
// fill the caller's arrays; replies and poses go the other way through the same channel slot. An
// entry taken from a queue is not put back, so most conditions are checked before the taking.
// Conversions are kept outside the channel's lock where they can be.
constexpr std::size_t REPLY_TEXT_LIMIT = 60000;

// A null pointer counts as empty text whatever the length says. The view borrows the caller's
// memory, so it must not be kept after the export returns.
std::string_view bytes_of(const std::uint8_t* text, std::uint64_t length) {
  if (!text || length == 0) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)};
}

std::string text_of(const std::uint8_t* text, std::uint64_t length) {
  return kp::text_from_bytes(bytes_of(text, length));
}

// Text longer than the buffer is cut at the capacity in bytes, possibly in the middle of a UTF-8
// character. The result is the number of bytes written, so a null buffer gives 0.
std::uint64_t copy_out(std::string_view text, std::uint8_t* buffer, std::uint64_t capacity) {
  const std::uint64_t n = std::min<std::uint64_t>(capacity, text.size());
  if (!buffer) return 0;
  if (n) std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  return n;
}

// The whole text goes out only when it fits; its length is given either way.
std::uint64_t copy_whole(std::string_view text, std::uint8_t* buffer, std::uint64_t capacity) {
  // A 10-byte text offered a 4-byte buffer writes nothing and still returns 10, so the caller can
  // tell it must come back with a larger buffer.
  if (buffer && capacity >= text.size() && !text.empty()) std::memcpy(buffer, text.data(), text.size());
  return text.size();
}

// Shortest form that reads back, with at least one decimal (100.0).
std::string with_decimal(double value) {
  // A whole number such as 100 prints without a point and gets one added; 1e+20 already has an
  // exponent, and infinities and NaN are left as they are.
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The callback runs under the slot's lock and is skipped when no channel is open. Nothing reports
// the skip, so callers that need an answer start from an empty optional and check it afterwards.
template <class F>
void with_channel(KitLink& link, F&& use) {
  link.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) {
    if (slot) use(*slot);
  });
}

std::string fixed_text(const kp::FixedText64& field) {
  return kp::names::read_fixed(std::span<const std::uint8_t>(field.data(), field.size()));
}

// Request id, game x, y, z and game yaw of a spawn's or teleport's transform.
void placement_out(const KitAnchor& anchor, std::uint64_t request_id, const kp::Transform& t, double* out5) {
  // A null array only skips the numbers; by then the caller has already taken the request from its
  // queue.
  if (!out5) return;
  const auto g = coords::host_to_game(anchor, {t.position.x, t.position.y, t.position.z});
  // Ids travel as 64-bit floats, which hold whole numbers exactly up to 2^53.
  out5[0] = double(request_id);
  out5[1] = g.x;
  out5[2] = g.y;
  out5[3] = g.z;
  out5[4] = coords::yaw_of_host_rotation(anchor, t.rotation);
}

}  // namespace

namespace korvex_unreal {

// Turns a number from Lua back into an id without an out-of-range cast, which would be undefined:
// NaN, zero and negatives give 0, and 7.9 gives 7.
std::uint64_t request_id_of(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2^64 itself, because the largest 64-bit integer has no exact double; anything
  // from there up, infinity included, becomes the maximum.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace korvex_unreal

extern "C" {

void korvex_kit_start(void) {
  guarded_void("start", [] {
    // The log is opened first so that the line after it has somewhere to go.
    open_log();
    log_fmt(texts::LOADED, korvex_base::system::current_process_id());
  });
}

void korvex_kit_stop(void) {
  guarded_void("stop", [] {
    log_line(texts::STOPPING);
    stop_link();
  });
}

void korvex_kit_connect(const std::uint8_t* id, std::uint64_t length) {
  guarded_void("connect", [&] { connect_link(bytes_of(id, length)); });
}

std::uint64_t korvex_kit_status(std::uint8_t* buffer, std::uint64_t capacity) {
  return guarded("status", std::uint64_t(0), [&] {
    KitLink* link = kit_link();
    // Having no link is an ordinary state with its own text, so a caller can ask for the status
    // before connecting.
    const std::string text = link ? status_text(*link) : std::string(texts::NOT_CONNECTING);
    return copy_out(text, buffer, capacity);
  });
}

void korvex_kit_set_anchor(double x, double y, double z, double yaw) {
  guarded_void("set_anchor", [&] {
    KitLink* link = kit_link();
    if (!link) {
      log_line(texts::ANCHOR_BEFORE_CONNECT);
      return;
    }
    const std::string place = "[" + with_decimal(x) + ", " + with_decimal(y) + ", " + with_decimal(z) + "]";
    log_fmt(texts::ANCHOR_SET, place, fmt::format("{}", yaw));
    link->anchor.use([&](std::optional<KitAnchor>& anchor, bool poisoned) {
      // A poisoned slot is left untouched rather than given a new anchor.
      if (!poisoned) anchor = KitAnchor{x, y, z, yaw};
    });
  });
}

bool korvex_kit_camera(double* out10) {
  return guarded("camera", false, [&] {
    KitLink* link = kit_link();
    if (!link || !out10) return false;
    // Unlike input, the camera works before an anchor is set, using a default one.
    const KitAnchor anchor = read_anchor(*link).value_or(KitAnchor{});
    std::optional<kp::Camera> camera;
    // The block is copied out under the lock and converted after it is released, so the link
    // thread waits only for the read.
    with_channel(*link, [&](kp::GuestChannel& channel) { camera = channel.read_camera(); });
    if (!camera) return false;
    const auto out = coords::camera_out(anchor, *camera);
    if (!out) return false;
    std::copy(out->begin(), out->end(), out10);
    return true;
  });
}

bool korvex_kit_input(double* out5) {
  return guarded("input", false, [&] {
    KitLink* link = kit_link();
    if (!link || !out5) return false;
    // Without an anchor the look direction has no game yaw, so no input is given at all.
    const auto anchor = read_anchor(*link);
    if (!anchor) return false;
    std::optional<kp::InputState> input;
    with_channel(*link, [&](kp::GuestChannel& channel) { input = channel.read_input(); });
    if (!input) return false;
    const auto out = coords::input_out(*anchor, *input);
    if (!out) return false;
    std::copy(out->begin(), out->end(), out5);
    return true;
  });
}

void korvex_kit_set_view(double eye_x, double eye_y, double eye_z, double body_x, double body_y, double body_z,
                         double body_yaw) {
  guarded_void("set_view", [&] {
    KitLink* link = kit_link();
    if (!link) return;
    const auto anchor = read_anchor(*link);
    if (!anchor) return;
    // Both blocks are computed before the channel is locked. They are then written in one locked
    // step, so they go to the same channel even if the link reconnects around this call.
    const auto view = coords::view_block(*anchor, {eye_x, eye_y, eye_z});
    const auto pose = coords::pose_block(*anchor, {body_x, body_y, body_z}, body_yaw);
    with_channel(*link, [&](kp::GuestChannel& channel) {
      channel.write_view(view);
      channel.write_pose(pose);
    });
  });
}

bool korvex_kit_to_unreal(double x, double y, double z, double* out3) {
  return guarded("to_unreal", false, [&] {
    KitLink* link = kit_link();
    if (!link || !out3) return false;
    const auto anchor = read_anchor(*link);
    if (!anchor) return false;
    const auto g = coords::host_to_game(*anchor, {x, y, z});
    out3[0] = g.x;
    out3[1] = g.y;
    out3[2] = g.z;
    return true;
  });
}

std::int64_t korvex_kit_next_spawn(double* out5, std::uint8_t* buffer, std::uint64_t capacity) {
  return guarded("next_spawn", std::int64_t(-1), [&]() -> std::int64_t {
    KitLink* link = kit_link();
    if (!link) return -1;
    // The anchor is checked before the queue is touched, so spawns that arrive too early wait
    // there instead of being lost.
    const auto anchor = read_anchor(*link);
    if (!anchor) return -1;
    const auto spawn = take_front(link->spawns);
    if (!spawn) return -1;
    placement_out(*anchor, spawn->request_id, spawn->transform, out5);
    // The result is the number of bytes of the kind written, so 0 is still a spawn; only a
    // negative value means there was none.
    return std::int64_t(copy_out(fixed_text(spawn->kind), buffer, capacity));
  });
}

std::int64_t korvex_kit_next_action(double* out10, std::uint8_t* buffer, std::uint64_t capacity) {
  return guarded("next_action", std::int64_t(-1), [&]() -> std::int64_t {
    KitLink* link = kit_link();
    if (!link) return -1;
    // Actions need no anchor: their arguments are passed on without conversion.
    const auto action = take_front(link->actions);
    if (!action) return -1;
    if (out10) {
      out10[0] = double(action->request_id);
      out10[1] = double(action->entity);
      // The eight arguments follow the request id and the entity, filling out10[2] to out10[9].
      for (std::size_t i = 0; i < 8; ++i) out10[2 + i] = action->args[i];
    }
    return std::int64_t(copy_out(fixed_text(action->action), buffer, capacity));
  });
}

bool korvex_kit_next_teleport(double* out5) {
  return guarded("next_teleport", false, [&] {
    KitLink* link = kit_link();
    if (!link) return false;
    const auto anchor = read_anchor(*link);
    if (!anchor) return false;
    // As with spawns, the teleport is taken only once an anchor is there to place it.
    const auto teleport = take_front(link->teleports);
    if (!teleport) return false;
    placement_out(*anchor, teleport->request_id, teleport->transform, out5);
    return true;
  });
}

std::int64_t korvex_kit_next_query(double* out1, std::uint8_t* buffer, std::uint64_t capacity) {
  return guarded("next_query", std::int64_t(-1), [&]() -> std::int64_t {
    KitLink* link = kit_link();
    if (!link) return -1;
    // Looks at the length of the front query without taking it; a poisoned queue counts as empty.
    const auto length = link->queries.use([](std::deque<QueuedQuery>& entries, bool poisoned) -> std::int64_t {
      if (poisoned || entries.empty()) return -1;
      return std::int64_t(entries.front().second.size());
    });
    // A query that doesn't fit stays queued and only its length is returned: 500 bytes against a
    // capacity of 256 gives 500, and the caller asks again with more room. A result above the
    // capacity therefore means nothing was handed over.
    if (length < 0 || capacity < std::uint64_t(length)) return length;
    auto query = take_front(link->queries);
    if (!query) return -1;
    if (out1) out1[0] = double(query->first);
    if (buffer && !query->second.empty()) std::memcpy(buffer, query->second.data(), query->second.size());
    return std::int64_t(query->second.size());
  });
}

void korvex_kit_reply(double request_id, bool ok) {
  guarded_void("reply", [&] {
    KitLink* link = kit_link();
    if (!link) return;
    kp::ActionResult result;
    result.request_id = request_id_of(request_id);
    result.ok = ok ? 1 : 0;
    // The outcome of the send is dropped on purpose, and with no open channel the reply is
    // discarded; the caller learns of neither.
    with_channel(*link, [&](kp::GuestChannel& channel) { (void)channel.send(kp::Message(result)); });
  });
}

void korvex_kit_query_reply(double request_id, bool ok, const std::uint8_t* text, std::uint64_t length) {
  guarded_void("query_reply", [&] {
    KitLink* link = kit_link();
    if (!link) return;
    kp::QueryReply reply;
    reply.request_id = request_id_of(request_id);
    reply.ok = ok ? 1 : 0;
    // Decoding comes before the cut because it can lengthen the text: one invalid byte becomes a
    // three-byte replacement character, so the limit has to apply to the decoded form.
    reply.text = std::string(kp::names::truncate_utf8(text_of(text, length), REPLY_TEXT_LIMIT));
    with_channel(*link, [&](kp::GuestChannel& channel) { (void)channel.send(kp::Message(std::move(reply))); });
  });
}

void korvex_kit_log(const std::uint8_t* text, std::uint64_t length) {
  guarded_void("log", [&] { log_fmt(texts::LUA_LINE, text_of(text, length)); });
}

std::uint64_t korvex_kit_router(std::uint8_t* buffer, std::uint64_t capacity) {
  // A first call with no buffer gives the size to allocate. The chunk is built anew on each call,
  // so the length returned with the copy is the one to use.
  return guarded("router", std::uint64_t(0), [&] { return copy_whole(router_chunk(kit_folder()), buffer, capacity); });
}

std::uint64_t korvex_kit_toml_to_lua(const std::uint8_t* text, std::uint64_t length, std::uint8_t* buffer,
                                     std::uint64_t capacity) {
  // The bytes are handed over as they came, without the replacement decoding that other texts get.
  return guarded("toml_to_lua", std::uint64_t(0),
                 [&] { return copy_whole(toml_to_lua_chunk(bytes_of(text, length)), buffer, capacity); });
}

void korvex_kit_expect_targets(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
  guarded_void("expect_targets", [&] {
    capture::set_debug_switches(&korvex_unreal::debug_switch);  // debug.txt beside the kit, before the capture asks
    // Any nonzero depth counts as true, since the flat interface passes the flag as a number.
    capture::expect_targets(width, height, depth != 0);
  });
}

std::uint32_t korvex_kit_targets_state(void) {
  return guarded("targets_state", std::uint32_t(0), [] { return capture::targets_state(); });
}

void korvex_kit_frame_captured(std::uint64_t frame) {
  guarded_void("frame_captured", [&] { capture::frame_captured(frame); });
}

std::uint64_t korvex_kit_stats(std::uint8_t* buffer, std::uint64_t capacity) {
  return guarded("stats", std::uint64_t(0), [&] {
    const std::string text = fmt::format(texts::STATS, capture::stats_text(), world::stats_text());
    return copy_out(text, buffer, capacity);
  });
}

void korvex_kit_entity(const double* values16, const std::uint8_t* kind, std::uint64_t kind_length,
                       const std::uint8_t* name, std::uint64_t name_length) {
  guarded_void("entity", [&] {
    if (!values16) return;
    std::array<double, 14> values{};
    // The sixteen values are laid out as the id at 0, fourteen values at 1 to 14 and the team at
    // 15; the copy's end is exclusive, so index 15 stays out.
    std::copy(values16 + 1, values16 + 15, values.begin());
    const double team = values16[15];
    // NaN is tested separately because clamp would let it through to the cast, which is undefined
    // for it. Negative teams become 0, too large ones the 32-bit maximum, and fractions are cut.
    const std::uint32_t team_number =
        std::isnan(team) ? 0 : static_cast<std::uint32_t>(std::clamp(team, 0.0, 4294967295.0));
    world::add_entity(text_of(kind, kind_length), text_of(name, name_length), request_id_of(values16[0]), values,
                      team_number);
  });
}

void korvex_kit_entities_done(void) {
  guarded_void("entities_done", [] { world::entities_done(); });
}

bool korvex_kit_next_trace(double* out4) {
  return guarded("next_trace", false, [&] {
    // Checked before a ray is asked for, so a call with a null array doesn't use one up.
    if (!out4) return false;
    const auto ray = world::next_trace();
    if (!ray) return false;
    std::copy(ray->begin(), ray->end(), out4);
    return true;
  });
}

// The answer carries only a height and no ray id, so matching it to a ray is left to the world
// code.
void korvex_kit_trace_hit(double height) {
  guarded_void("trace_hit", [&] { world::trace_hit(height); });
}

}  // extern "C"
