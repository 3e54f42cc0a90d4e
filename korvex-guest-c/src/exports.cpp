// The C exports around one Guest per handle (the Direct3D 11 ones live in
// d3d11/exports.cpp). Every export takes the handle's lock for its whole call,
// accepts a null handle, and lets no exception reach the C caller.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "d3d11/publish.hpp"
#include "handle.hpp"
#include "text.hpp"

using korvex_guest::Guest;
using korvex_guest::GuestConfig;
using korvex_guest_c::from_c;
using korvex_guest_c::without_nul;
namespace command = korvex_guest::command;

// Gives C callers a flat interface to a Guest, with its calls serialised by the handle's lock
// through locked and locked_void. korvex_guest_update turns the host's commands into fixed-size
// events, and their texts and triangles stay in the handle until the next update or the close. CPU
// pictures go through korvex_guest_picture, korvex_guest_frame and korvex_guest_publish in that
// order, sharing the acquired buffer, whose generation tells whether its index still belongs to
// layer 0. The remaining calls check and convert their arguments and pass them to the Guest. The
// assertions here pin the struct layouts that C callers and the memcpy calls below depend on.
static_assert(sizeof(KorvexGuestEvent) == 80);
static_assert(offsetof(KorvexGuestEvent, request_id) == 8 && offsetof(KorvexGuestEvent, entity) == 16 &&
              offsetof(KorvexGuestEvent, args) == 24 && offsetof(KorvexGuestEvent, position) == 56 &&
              offsetof(KorvexGuestEvent, yaw) == 68 && offsetof(KorvexGuestEvent, text) == 72);
// korvex_guest_camera copies the protocol's camera into the C struct in a single memcpy, so both
// must have the same size and the same field positions.
static_assert(sizeof(KorvexGuestCamera) == 160 && sizeof(KorvexGuestCamera) == sizeof(korvex_protocol::Camera));
static_assert(offsetof(KorvexGuestCamera, camera) == 72 && offsetof(KorvexGuestCamera, fov) == 136 &&
              offsetof(KorvexGuestCamera, width) == 152 && offsetof(KorvexGuestCamera, height) == 156);
static_assert(sizeof(KorvexGuestInput) == 40);
// korvex_guest_input fills offsets 0 to 31 with one memcpy, which covers move_x at 8 and look_yaw
// at 24. The two flags at 32 and 36 come after the copied bytes and are written by hand.
static_assert(offsetof(KorvexGuestInput, move_x) == 8 && offsetof(KorvexGuestInput, look_yaw) == 24 &&
              offsetof(KorvexGuestInput, possessed) == 32 && offsetof(KorvexGuestInput, flag1) == 36);
static_assert(sizeof(KorvexGuestEntity) == 64);
static_assert(offsetof(KorvexGuestEntity, kind) == 8 && offsetof(KorvexGuestEntity, name) == 16 &&
              offsetof(KorvexGuestEntity, position) == 24 && offsetof(KorvexGuestEntity, yaw) == 36 &&
              offsetof(KorvexGuestEntity, width) == 40 && offsetof(KorvexGuestEntity, height) == 44 &&
              offsetof(KorvexGuestEntity, depth) == 48 && offsetof(KorvexGuestEntity, health) == 52 &&
              offsetof(KorvexGuestEntity, max_health) == 56 && offsetof(KorvexGuestEntity, team) == 60);
static_assert(sizeof(KorvexGuestD3D11Options) == 20);

namespace {

// Runs `body` under the handle's lock; a null handle or anything thrown gives `fallback`.
template <class R, class F>
R locked(KorvexGuestHandle* guest, R fallback, F&& body) noexcept {
  if (guest == nullptr) return fallback;
  try {
    // Locking happens inside the try because it can throw, and an exception leaving this noexcept
    // function would end the process. The mutex is not recursive, so a body must not call another
    // export on the same handle.
    std::lock_guard hold(guest->lock);
    return body(*guest);
  } catch (...) {
    return fallback;
  }
}

template <class F>
void locked_void(KorvexGuestHandle* guest, F&& body) noexcept {
  // The dummy 0 gives locked a value to return; callers cannot tell a skipped body from one that
  // ran.
  locked(guest, 0, [&](KorvexGuestHandle& g) {
    body(g);
    return 0;
  });
}

KorvexGuestHandle* make_handle(korvex::Result<Guest, std::string> connected) {
  // The error text of a failed connection is dropped here: without a handle there is nothing
  // korvex_guest_error could read it from. A failed allocation gives null as well, and the
  // connected Guest is then destroyed with the parameter.
  if (!connected) return nullptr;
  return new (std::nothrow) KorvexGuestHandle(std::move(*connected));
}

// Reads three floats without a null check, so callers test the pointer first or pass an array
// member.
korvex_protocol::Vec3 vec(const float* v) { return {v[0], v[1], v[2]}; }

// Items of `per_item` floats that a C array of `count` items may hold.
std::size_t usable(const float* data, std::size_t count, std::size_t per_item) {
  if (data == nullptr) return 0;
  // Rejects a count whose size in bytes would overflow size_t, since the pointer arithmetic on the
  // items would be meaningless. For boxes, 6 floats of 4 bytes make the limit the largest size_t
  // divided by 24. Such a count becomes 0 and is not cut down to the limit.
  if (count > std::numeric_limits<std::size_t>::max() / (per_item * sizeof(float))) return 0;
  return count;
}

const char* keep_text(KorvexGuestHandle& g, std::string_view text) {
  // Each string has its own allocation, so the returned pointer survives growth of the vector;
  // short strings stored directly in it would move along with their characters. NULs are removed
  // because a C reader would stop at the first one: "a\0b" becomes "ab".
  g.event_texts.push_back(std::make_unique<std::string>(without_nul(text)));
  return g.event_texts.back()->c_str();
}

void fill_transform(KorvexGuestEvent& e, const korvex_protocol::Transform& t) {
  e.position[0] = t.position.x;
  e.position[1] = t.position.y;
  e.position[2] = t.position.z;
  // Only the yaw of the rotation reaches the C caller; the event has no field for the rest.
  e.yaw = korvex_guest::yaw_of(t.rotation);
}

KorvexGuestEvent to_event(KorvexGuestHandle& g, korvex_guest::HostCommand& c, std::uint32_t index) {
  // Zeroed first, so fields that a kind does not use read as 0 and its text as null. A teleport,
  // for example, has no text.
  KorvexGuestEvent e{};
  if (auto* a = std::get_if<command::Action>(&c)) {
    e.kind = KORVEX_GUEST_EVENT_ACTION;
    e.request_id = a->request_id;
    e.entity = a->entity;
    // The argument bytes are copied unchanged; their meaning is left to the game and the host.
    std::memcpy(e.args, a->args.data(), sizeof e.args);
    e.text = keep_text(g, a->name);
  } else if (auto* s = std::get_if<command::Spawn>(&c)) {
    e.kind = KORVEX_GUEST_EVENT_SPAWN;
    e.request_id = s->request_id;
    fill_transform(e, s->at);
    e.text = keep_text(g, s->kind);
  } else if (auto* t = std::get_if<command::Teleport>(&c)) {
    e.kind = KORVEX_GUEST_EVENT_TELEPORT;
    e.request_id = t->request_id;
    fill_transform(e, t->transform);
  } else if (auto* q = std::get_if<command::Query>(&c)) {
    e.kind = KORVEX_GUEST_EVENT_QUERY;
    e.request_id = q->request_id;
    e.text = keep_text(g, q->text);
  } else if (std::holds_alternative<command::Sleep>(c)) {
    e.kind = KORVEX_GUEST_EVENT_SLEEP;
  } else if (std::holds_alternative<command::Wake>(c)) {
    e.kind = KORVEX_GUEST_EVENT_WAKE;
  } else if (auto* chunk = std::get_if<command::Collision>(&c)) {
    e.kind = KORVEX_GUEST_EVENT_COLLISION;
    korvex_guest_c::CollisionEntry entry;
    // The event itself carries no id for its triangles. The caller passes the event's index to
    // korvex_guest_collision instead, so a collision that is the third event of an update has id
    // 2.
    entry.id = index;
    entry.chunk[0] = chunk->chunk.x;
    entry.chunk[1] = chunk->chunk.y;
    entry.chunk[2] = chunk->chunk.z;
    // Three corners of three floats make nine values per triangle: two triangles give 18 floats,
    // and korvex_guest_collision divides by 9 to get the count back.
    entry.values.reserve(chunk->triangles.size() * 9);
    for (const auto& tri : chunk->triangles) {
      for (const auto* v : {&tri.a, &tri.b, &tri.c}) {
        entry.values.push_back(v->x);
        entry.values.push_back(v->y);
        entry.values.push_back(v->z);
      }
    }
    g.collisions.push_back(std::move(entry));
  } else {
    // Commands without a C counterpart still produce an event, so event indices keep matching the
    // positions in the command list.
    e.kind = KORVEX_GUEST_EVENT_OTHER;
  }
  return e;
}

// The acquired buffer is stale once layer 0 moved to another generation (a new
// picture, or a GPU layer): its buffer index then belongs to the new layer.
bool acquired_is_current(const KorvexGuestHandle& g) {
  const auto& picture = g.guest.picture();
  // The generation must match both the CPU picture and the guest's current number for layer 0.
  // korvex_guest_picture sets the acquired generation to 0 so that this check fails from then on.
  return g.acquired && picture && picture->generation == g.acquired->generation &&
         g.guest.picture_generation() == g.acquired->generation;
}

}  // namespace

extern "C" {

KORVEX_GUEST_API KorvexGuestHandle* KORVEX_GUEST_CALL korvex_guest_connect(const char* game_id) {
  try {
    // An id that is null or not valid UTF-8 is passed on as an empty string.
    return make_handle(Guest::connect(GuestConfig::make(from_c(game_id))));
  } catch (...) {
    return nullptr;
  }
}

KORVEX_GUEST_API KorvexGuestHandle* KORVEX_GUEST_CALL korvex_guest_try_connect(const char* game_id) {
  try {
    return make_handle(Guest::try_connect(GuestConfig::make(from_c(game_id))));
  } catch (...) {
    return nullptr;
  }
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_close(KorvexGuestHandle* guest) {
  if (guest == nullptr) return;
  try {
    // Comes before the handle's lock is touched, which keeps the order of queue first, handle
    // second. After this no queued picture refers to the handle.
    korvex_guest_c::forget_queued(guest);
    { std::lock_guard hold(guest->lock); }
    // The lock was taken and released just before, so a call already running on another thread has
    // finished. It must be free again here, as destroying a locked mutex is undefined. The caller
    // must not use the handle in another call once the close has begun.
    delete guest;
  } catch (...) {
  }
}

KORVEX_GUEST_API const char* KORVEX_GUEST_CALL korvex_guest_error(KorvexGuestHandle* guest) {
  // The caller gets this thread's own copy: another thread's next failure, or
  // a close, cannot free the text under it.
  thread_local std::string copy;
  return locked(guest, static_cast<const char*>(nullptr), [&](KorvexGuestHandle& g) -> const char* {
    if (!g.last_error) return nullptr;
    // The copy is shared by all handles used on this thread, so the returned pointer is good until
    // the thread next fetches an error text. Reading does not clear last_error.
    copy = *g.last_error;
    return copy.c_str();
  });
}

KORVEX_GUEST_API uint32_t KORVEX_GUEST_CALL korvex_guest_update(KorvexGuestHandle* guest) {
  return locked(guest, 0u, [](KorvexGuestHandle& g) -> std::uint32_t {
    // Ends the life of the pointers handed out for the previous update: event texts and collision
    // triangles are freed here. A caller that needs them longer must copy them first.
    g.events.clear();
    g.event_texts.clear();
    g.collisions.clear();
    auto commands = g.guest.update();
    g.events.reserve(commands.size());
    // The size is read while the argument is built, before push_back runs, so it equals the index
    // the new event will get.
    for (auto& c : commands) g.events.push_back(to_event(g, c, static_cast<std::uint32_t>(g.events.size())));
    return static_cast<std::uint32_t>(g.events.size());
  });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_event(KorvexGuestHandle* guest, uint32_t index,
                                                           KorvexGuestEvent* out) {
  return locked(guest, false, [&](KorvexGuestHandle& g) {
    // The struct is copied out, but its text pointer still leads into the handle's storage.
    if (out == nullptr || index >= g.events.size()) return false;
    *out = g.events[index];
    return true;
  });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_ended(KorvexGuestHandle* guest) {
  // A null handle counts as ended, so a game loop that runs until the session ends also stops when
  // connecting failed.
  return locked(guest, true, [](KorvexGuestHandle& g) { return g.guest.end_reason().has_value(); });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_sleeping(KorvexGuestHandle* guest) {
  return locked(guest, false, [](KorvexGuestHandle& g) { return g.guest.asleep(); });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_camera(KorvexGuestHandle* guest, KorvexGuestCamera* out) {
  return locked(guest, false, [&](KorvexGuestHandle& g) {
    if (out == nullptr) return false;
    auto camera = g.guest.channel().read_camera();
    if (!camera) return false;
    // Reached only when a camera was read; otherwise the caller's struct keeps its previous
    // content.
    std::memcpy(out, &*camera, sizeof *out);
    return true;
  });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_input(KorvexGuestHandle* guest, KorvexGuestInput* out) {
  return locked(guest, false, [&](KorvexGuestHandle& g) {
    if (out == nullptr) return false;
    // Cleared before the read, so a caller that ignores the result sees neutral input and not the
    // last frame's values.
    std::memset(out, 0, sizeof *out);
    auto input = g.guest.channel().read_input();
    if (!input) return false;
    // Skips the first 8 bytes of the protocol's struct and copies the next 32 to the start of the
    // C struct, so move_x at offset 8 comes from protocol offset 16.
    std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&*input) + 8, 32);
    // Bits 0 and 1 of the flags become separate fields: a value of 3 sets both to 1, a value of 2
    // only flag1.
    out->possessed = (input->flags & 1u) ? 1u : 0u;
    out->flag1 = (input->flags & 2u) ? 1u : 0u;
    return true;
  });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_collision(KorvexGuestHandle* guest, uint32_t id, int32_t chunk[3],
                                                               const float** triangles, size_t* count) {
  return locked(guest, false, [&](KorvexGuestHandle& g) {
    for (const auto& entry : g.collisions) {
      if (entry.id != id) continue;
      // Each output may be null when the caller does not want it. The triangle pointer leads into
      // the handle's own storage, and the count is in triangles, not floats.
      if (chunk != nullptr) std::memcpy(chunk, entry.chunk, sizeof entry.chunk);
      if (triangles != nullptr) *triangles = entry.values.data();
      if (count != nullptr) *count = entry.values.size() / 9;
      return true;
    }
    return false;
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_render_size(KorvexGuestHandle* guest, int32_t* width,
                                                                 int32_t* height) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    if (width == nullptr || height == nullptr) return;
    // Both values are read as the game's wish and then overwritten with the answer. With a null
    // handle or a null pointer they keep what the caller put in.
    auto [w, h] = g.guest.render_size(static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height));
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
  });
}

KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_picture(KorvexGuestHandle* guest, uint32_t width,
                                                                uint32_t height, int depth) {
  return locked(guest, -1, [&](KorvexGuestHandle& g) -> std::int32_t {
    const auto& picture = g.guest.picture();
    // An unchanged size and depth setting leaves the picture and its buffers alone, so a game may
    // call this before each frame.
    if (picture && picture->width == width && picture->height == height && picture->depth == (depth != 0)) return 0;
    if (g.acquired && acquired_is_current(g)) {
      // The buffer has to be given back before define_picture, while its index still belongs to
      // the current layer.
      g.guest.abandon_buffer(g.acquired->index);
      // The mapping stays held: the caller may still be writing into the buffer.
      g.acquired->generation = 0;
    }
    return g.guest.define_picture(width, height, depth != 0) ? 0 : -1;
  });
}

KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_frame(KorvexGuestHandle* guest, uint8_t** colour,
                                                           uint8_t** depth) {
  return locked(guest, false, [&](KorvexGuestHandle& g) {
    const auto& picture = g.guest.picture();
    // A stale buffer is dropped without being abandoned, because its index may now mean a buffer
    // of the new layer. This also releases the old mapping.
    if (g.acquired && !acquired_is_current(g)) g.acquired.reset();
    if (!picture) return false;
    // Calling again before korvex_guest_publish returns the same buffer and takes no second one.
    if (!g.acquired) {
      auto index = g.guest.acquire_buffer();
      if (!index) return false;
      g.acquired = korvex_guest_c::AcquiredBuffer{*index, picture->generation, picture->mapping};
    }
    const std::uint64_t bytes = picture->buffer_bytes();
    const std::uint32_t index = g.acquired->index;
    // Checks that the whole buffer lies inside the mapping. A 64 by 32 picture with depth has
    // 16384 bytes per buffer, so index 2 starts at 32768 and needs a mapping of at least 49152.
    if (index > 2 || picture->mapping->size() < (index + 1) * bytes) return false;
    std::uint8_t* base = picture->mapping->data() + index * bytes;
    if (colour != nullptr) *colour = base;
    // Depth follows the colour, which takes 4 bytes per pixel: for 64 by 32 it starts 8192 bytes
    // into the buffer. A picture without depth gives null.
    if (depth != nullptr)
      *depth = picture->depth ? base + std::uint64_t{picture->width} * picture->height * 4 : nullptr;
    return true;
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_publish(KorvexGuestHandle* guest, uint64_t stamp) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    if (!g.acquired) return;
    // A buffer from an earlier generation is let go unpublished, since its index no longer refers
    // to the memory the caller filled. Either way the next korvex_guest_frame starts with a fresh
    // one.
    if (acquired_is_current(g)) g.guest.publish_buffer(g.acquired->index, stamp);
    g.acquired.reset();
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_pace(KorvexGuestHandle* guest, float seconds, float fps) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    using Clock = korvex_guest::Clock;
    const auto now = Clock::now();
    // NaN and negative durations count as no time taken.
    double taken = std::isnan(seconds) || seconds < 0.0f ? 0.0 : static_cast<double>(seconds);
    // How far back the clock reaches from now, in seconds (computed without overflow).
    const double reachable =
        (static_cast<double>(now.time_since_epoch().count()) - static_cast<double>(Clock::duration::min().count())) *
        Clock::period::num / Clock::period::den;
    Clock::time_point start = now;
    // Durations that are too long, infinity included, leave start at now. Converting them to the
    // clock's integer ticks or subtracting them could overflow. A value of 0.016 passes and puts
    // start 16 milliseconds back.
    if (taken < reachable && taken < 1.0e9) {
      start = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(taken));
    }
    g.guest.pace(start, fps);
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_set_pose(KorvexGuestHandle* guest, uint64_t id,
                                                              const float position[3], float yaw) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    // A null position turns the call into a no-op, as it does in korvex_guest_spawned;
    // korvex_guest_set_view treats a null eye the same way.
    if (position != nullptr) g.guest.set_pose(id, vec(position), yaw);
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_set_view(KorvexGuestHandle* guest, const float eye[3], float fov,
                                                              float distance, int flags) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    if (eye != nullptr) g.guest.set_view(vec(eye), fov, distance, static_cast<std::uint32_t>(flags));
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_spawned(KorvexGuestHandle* guest, uint64_t entity,
                                                             const char* kind, const float position[3], float yaw) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    if (position != nullptr) g.guest.spawned(entity, from_c(kind), vec(position), yaw);
  });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_died(KorvexGuestHandle* guest, uint64_t entity, uint64_t killer) {
  locked_void(guest, [&](KorvexGuestHandle& g) { g.guest.died(entity, killer); });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_damage(KorvexGuestHandle* guest, uint64_t target, uint64_t source,
                                                            float amount) {
  locked_void(guest, [&](KorvexGuestHandle& g) { g.guest.damage(target, source, amount); });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_reply(KorvexGuestHandle* guest, uint64_t request_id, int ok) {
  locked_void(guest, [&](KorvexGuestHandle& g) { g.guest.reply(request_id, ok != 0); });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_answer(KorvexGuestHandle* guest, uint64_t request_id, int ok,
                                                            const char* text) {
  locked_void(guest, [&](KorvexGuestHandle& g) { g.guest.answer(request_id, ok != 0, from_c(text)); });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_custom(KorvexGuestHandle* guest, const char* name,
                                                            const char* data) {
  locked_void(guest, [&](KorvexGuestHandle& g) { g.guest.custom(from_c(name), from_c(data)); });
}

KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_send_entities(KorvexGuestHandle* guest,
                                                                   const KorvexGuestEntity* list, size_t count) {
  locked_void(guest, [&](KorvexGuestHandle& g) {
    if (list == nullptr) count = 0;
    std::vector<std::string> texts;
    texts.reserve(count * 2);
    std::vector<korvex_guest::EntityReport> entities;
    entities.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const KorvexGuestEntity& e = list[i];
      // Entity i has its kind at 2 * i and its name at 2 * i + 1. The vector is filled before the
      // second loop reads from it and outlives the send, so the reports may refer to its strings.
      texts.push_back(from_c(e.kind));
      texts.push_back(from_c(e.name));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const KorvexGuestEntity& e = list[i];
      entities.push_back(korvex_guest::EntityReport{e.id, texts[2 * i], texts[2 * i + 1], vec(e.position), e.yaw,
                                                    e.width, e.height, e.depth, e.health, e.max_health, e.team});
    }
    g.guest.send_entities(entities);
  });
}

KORVEX_GUEST_API size_t KORVEX_GUEST_CALL korvex_guest_send_boxes(KorvexGuestHandle* guest, const float* boxes,
                                                                  size_t count) {
  return locked(guest, std::size_t{0}, [&](KorvexGuestHandle& g) -> std::size_t {
    const std::size_t n = usable(boxes, count, 6);
    std::vector<korvex_guest::Box> list;
    list.reserve(n);
    // Each box is six floats, two corners of three: box 2 takes floats 12 to 14 and 15 to 17.
    for (std::size_t i = 0; i < n; ++i) list.push_back({vec(boxes + 6 * i), vec(boxes + 6 * i + 3)});
    return static_cast<std::size_t>(g.guest.send_boxes(list));
  });
}

KORVEX_GUEST_API size_t KORVEX_GUEST_CALL korvex_guest_send_triangles(KorvexGuestHandle* guest, const float* triangles,
                                                                      size_t count) {
  return locked(guest, std::size_t{0}, [&](KorvexGuestHandle& g) -> std::size_t {
    // A null pointer or an impossible count becomes an empty list, which is still passed to
    // send_triangles.
    const std::size_t n = usable(triangles, count, 9);
    std::vector<korvex_protocol::Triangle> list;
    list.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float* t = triangles + 9 * i;
      list.push_back({vec(t), vec(t + 3), vec(t + 6)});
    }
    return static_cast<std::size_t>(g.guest.send_triangles(list));
  });
}

}  // extern "C"
