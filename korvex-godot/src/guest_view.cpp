/*
 * Holds the state of one game's view node and answers scripts from it: status, link state,
 * counters, look, input, sound and the results of requests. Key and button calls meet in
 * queue_raw_input, which keeps the lists of held codes in step with the queue of raw events, while
 * place_at and set_look write the look into the same input_ state. Status changes go through
 * set_status, which prints and signals them. wake_game ends a sleep, both for a script's call and
 * when the node leaves the tree. The registration at the end makes all this known to the engine as
 * KorvexGuestView.
 */
#include "guest_view.hpp"

#include <cmath>

#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"

namespace korvex_godot {

namespace {
constexpr size_t kMaxActionResults = 256;
constexpr size_t kMaxQueryReplies = 64;
}  // namespace

GuestView::GuestView(godot::Node3D* base) : Extends(base) {}

// ---- Status ----

void GuestView::set_status(const std::string& text) {
  // The same text again is dropped here, so neither the log nor the handlers of status_changed see
  // repeats.
  if (status_.utf8() == text) return;
  godot::UtilityFunctions::print(godot::String(texts::game_line(game(), text)));
  // Stored before the signal, so that a handler reading the status gets the new text.
  status_ = godot::String(text);
  emit_signal("status_changed", status_);
}

godot::String GuestView::get_link_state() const {
  // The order of these checks is the rule: a missing channel outranks everything, whatever link_
  // and asleep_ still hold.
  if (!has_channel()) return "error";
  // Sleep hides the link state only while the game runs. A sleeping view with game_stopped_ set
  // and link_ at 2 answers "lost", not "asleep".
  if (asleep_ && !game_stopped_) return "asleep";
  // A link alone is "connected"; the first frame shown turns it into "showing".
  if (link_ == 1) return frames_shown_ == 0 ? "connected" : "showing";
  if (link_ == 2) return "lost";
  return "waiting";
}

// The field may still hold a pid when the channel is gone, so the channel decides.
int64_t GuestView::get_guest_pid() const { return has_channel() ? int64_t(guest_pid_) : 0; }

godot::Transform3D GuestView::get_guest_pose() const { return godot::Transform3D(); }

godot::Dictionary GuestView::get_stats() const {
  godot::Dictionary d;
  d["frames_shown"] = int64_t(frames_shown_);
  d["shown_frame_id"] = int64_t(shown_frame_id_);
  d["camera_id"] = int64_t(camera_id_);
  d["shown_camera_id"] = int64_t(shown_camera_id_);
  d["pose_id"] = int64_t(0);
  d["guest_fps"] = guest_fps_;
  // The mean lag per counted frame: a sum of 12 over 8 counts gives 1.5. Before the first count it
  // is 0.0, where the division would give NaN.
  d["camera_lag_frames"] = camera_lag_count_ == 0 ? 0.0 : double(camera_lag_sum_) / double(camera_lag_count_);
  d["gpu_fence"] = false;
  d["buffers_held"] = int64_t(0);
  d["collision_chunks_in"] = int64_t(collision_chunks_in_);
  d["collision_chunks_out"] = int64_t(collision_chunks_out_);
  d["collision_chunks_ignored"] = int64_t(collision_chunks_ignored_);
  d["entity_lists_in"] = int64_t(entity_lists_in_);
  d["entity_lists_ignored"] = int64_t(entity_lists_ignored_);
  d["bulk_messages_in"] = int64_t(bulk_messages_in_);
  d["bulk_dropped"] = int64_t(0);
  d["cpu_layer_frames"] = int64_t(0);
  d["raw_inputs_sent"] = int64_t(input_.raw_inputs_sent);
  d["game_stopped"] = game_stopped_;
  godot::Dictionary custom;
  for (auto& [name, data] : custom_) custom[godot::String(name)] = godot::String(data);
  d["custom"] = custom;
  d["host_frame"] = int64_t(host_frame_);
  int64_t done = 0;
  // Three frames behind the host's, held at 0 from below: host frame 2 gives 0, 3 gives 0 and 10
  // gives 7.
  if (has_channel()) done = host_frame_ < 3 ? 0 : int64_t(host_frame_ - 3);
  d["gpu_done_frame"] = done;
  return d;
}

// ---- Requests, queries and recording ----

int64_t GuestView::request_spawn(const godot::String&, const godot::Transform3D&) {
  if (!has_channel()) return 0;
  return 0;
}

int64_t GuestView::request_action(int64_t, const godot::String&, const godot::PackedFloat32Array&) {
  if (!has_channel()) return 0;
  return 0;
}

int64_t GuestView::query(const godot::String&) {
  if (!has_channel()) return 0;
  return 0;
}

int64_t GuestView::get_request_result(int64_t id) const {
  auto found = action_results_.find(uint64_t(id));
  // Three answers: -1 while no result is held for the id, 1 for success, 0 for failure. Unlike a
  // query's reply, the result stays and can be asked for again.
  if (found == action_results_.end()) return -1;
  return found->second ? 1 : 0;
}

godot::Dictionary GuestView::get_query_reply(int64_t id) {
  godot::Dictionary d;
  auto found = query_replies_.find(uint64_t(id));
  // An empty dictionary means that no reply is held, which differs from a reply whose "ok" is
  // false.
  if (found == query_replies_.end()) return d;
  d["ok"] = found->second.first;
  d["text"] = godot::String(found->second.second);
  // A reply is handed out once; asking again with the same id gives the empty dictionary. It is
  // erased last, as erasing ends the life of what `found` points to.
  query_replies_.erase(found);
  return d;
}

godot::String GuestView::record_to(const godot::String& path) {
  return godot::String(texts::path_error(path.utf8(), "recording is not available yet"));
}

int64_t GuestView::stop_recording() { return -1; }

// ---- Camera and input ----

void GuestView::place_at(const godot::Transform3D& at) {
  input_.placement = at;
  // For a turn about the vertical axis these two entries are the sine and cosine of the angle, so
  // atan2 gives it back over the full circle: a quarter turn has 1 and 0, hence pi/2. A uniform
  // scale cancels out.
  input_.look_yaw = std::atan2(at.basis[0][2], at.basis[2][2]);
  // The look starts level; a tilt in `at` remains in the placement alone.
  input_.look_pitch = 0.0f;
}

void GuestView::set_look(float yaw, float pitch) {
  input_.look_yaw = yaw;
  // fmax and fmin pass over a NaN, which would turn a NaN pitch into -kPitchLimit; the test keeps
  // it NaN. Yaw is neither limited nor wrapped.
  input_.look_pitch = std::isnan(pitch) ? pitch : std::fmin(std::fmax(pitch, -kPitchLimit), kPitchLimit);
}

void GuestView::queue_raw_input(uint32_t kind, uint32_t code, int32_t value) {
  auto update = [&](std::vector<uint32_t>& held) {
    // Erasing first keeps each code in the list at most once, however often its press is repeated.
    // With {30, 48} held, pressing 30 again gives {48, 30}, and releasing 48 then leaves {30}.
    // Releasing a code that isn't held changes nothing.
    std::erase(held, code);
    if (value != 0) held.push_back(code);
  };
  if (kind == 1) update(input_.held_keys);
  if (kind == 2) update(input_.held_buttons);
  // Kind 6 empties both lists, whatever its code and value.
  if (kind == 6) {
    input_.held_keys.clear();
    input_.held_buttons.clear();
  }
  // Events of every kind are queued in call order, those that touch no held list included.
  input_.raw_queue.push_back({kind, code, value, 0, 0});
}

void GuestView::send_key(int64_t scancode, bool pressed) {
  // Only the low 32 bits of the scancode are kept: 4294967326 arrives as 30.
  queue_raw_input(1, uint32_t(uint64_t(scancode)), pressed ? 1 : 0);
}

void GuestView::send_mouse_button(int64_t button, bool pressed) {
  // Buttons have a kind and a held list of their own, so button 1 and key 1 never release each
  // other.
  queue_raw_input(2, uint32_t(uint64_t(button)), pressed ? 1 : 0);
}

godot::Dictionary GuestView::get_view() const { return godot::Dictionary(); }

godot::Dictionary GuestView::get_mesh_stats() const {
  godot::Dictionary d;
  for (const char* key : {"meshes", "pose_meshes", "vertices", "textures", "lights", "parts_in"}) d[key] = int64_t(0);
  return d;
}

// ---- Sleep, wake, stage and sound ----

bool GuestView::sleep_game() {
  if (!has_channel()) return false;
  return false;
}

bool GuestView::wake_game() {
  // True is answered only for a view that was asleep; otherwise nothing changes and no status is
  // set.
  if (!asleep_) return false;
  // All sleep state is cleared before set_status, whose signal may run scripts: a handler then
  // finds the view awake, and a wake_game call of its own returns false.
  asleep_ = false;
  suspend_at_.reset();
  suspended_pid_ = 0;
  set_status(texts::woke_up(game()));
  return true;
}

bool GuestView::set_stage(float, float, bool, bool) {
  if (!has_channel()) return false;
  return false;
}

void GuestView::set_sound(float volume, float pan) {
  // A NaN volume comes out of fmax as 0, which is silence.
  volume = std::fmin(std::fmax(volume, 0.0f), 1.0f);
  pan = std::fmin(std::fmax(pan, -1.0f), 1.0f);
  // Panning turns down the side it moves away from and leaves the other at 1: pan 0.5 gives left
  // 0.5 and right 1, pan -1 gives left 1 and right 0. The volume is kept apart, not multiplied in.
  sound_ = {volume, std::fmin(1.0f, 1.0f - pan), std::fmin(1.0f, 1.0f + pan), false};
}

godot::Dictionary GuestView::get_sound() const {
  godot::Dictionary d;
  d["volume"] = double(sound_.volume);
  d["left"] = double(sound_.left);
  d["right"] = double(sound_.right);
  // Sleep counts as muted without touching sound_, so the levels stand as they were set once the
  // view wakes.
  d["muted"] = asleep_ || sound_.muted;
  d["sessions"] = int64_t(0);
  return d;
}

// ---- Engine callbacks ----

void GuestView::ready() { collision_rule_ = collision_rule_from(collision_filter_); }

void GuestView::process(double) {}

void GuestView::unhandled_input(godot::InputEvent*) {}

void GuestView::exit_tree() {
  // A view doesn't leave the tree asleep: the suspend time and pid are dropped, and status_changed
  // may still be emitted on the way out.
  if (asleep_) wake_game();
}

// ---- Registration ----

namespace {

void bind(godot::ClassBuilder& b) {
  using V = GuestView;
  // Scenes save property values under these names, so renaming one loses what saved scenes have
  // set.
  b.property("game_id", &V::get_game_id, &V::set_game_id);
  b.property("depth_scale", &V::get_depth_scale, &V::set_depth_scale);
  b.property("collision_source", &V::get_collision_source, &V::set_collision_source);
  b.property("collision_consumer", &V::get_collision_consumer, &V::set_collision_consumer);
  b.property("collision_filter", &V::get_collision_filter, &V::set_collision_filter);
  b.property("collision_wait_for", &V::get_collision_wait_for, &V::set_collision_wait_for);
  b.property("entities_source", &V::get_entities_source, &V::set_entities_source);
  b.property("possess", &V::get_possess, &V::set_possess);
  b.property("screen", &V::get_screen, &V::set_screen);
  b.property("screen_input", &V::get_screen_input, &V::set_screen_input);
  b.property("anticheat", &V::get_anticheat, &V::set_anticheat);
  b.property("settings", &V::get_settings, &V::set_settings);

  b.method("get_status", &V::get_status);
  b.method("get_link_state", &V::get_link_state);
  b.method("request_spawn", &V::request_spawn, {"kind", "at"});
  b.method("request_action", &V::request_action, {"entity", "action", "args"});
  b.method("get_request_result", &V::get_request_result, {"id"});
  b.method("record_to", &V::record_to, {"path"});
  b.method("stop_recording", &V::stop_recording);
  b.method("query", &V::query, {"text"});
  b.method("get_query_reply", &V::get_query_reply, {"id"});
  b.method("place_at", &V::place_at, {"at"});
  b.method("is_possessing", &V::is_possessing);
  b.method("set_look", &V::set_look, {"yaw", "pitch"});
  b.method("get_look", &V::get_look);
  b.method("get_screen_texture", &V::get_screen_texture);
  b.method("send_key", &V::send_key, {"scancode", "pressed"});
  b.method("send_mouse_button", &V::send_mouse_button, {"button", "pressed"});
  b.method("get_view", &V::get_view);
  b.method("get_mesh_list", &V::get_mesh_list);
  b.method("get_mesh_stats", &V::get_mesh_stats);
  b.method("sleep_game", &V::sleep_game);
  b.method("wake_game", &V::wake_game);
  b.method("is_asleep", &V::is_asleep);
  b.method("set_sound", &V::set_sound, {"volume", "pan"});
  b.method("get_sound", &V::get_sound);
  b.method("set_stage", &V::set_stage, {"frame_cap", "resolution_scale", "low_priority", "eco"});
  b.method("get_guest_pid", &V::get_guest_pid);
  b.method("get_guest_pose", &V::get_guest_pose);
  b.method("get_stats", &V::get_stats);
  b.method("get_depth_image", &V::get_depth_image);
  b.method("on_frame_post_draw", &V::on_frame_post_draw);

  // Must match the name and the single argument that set_status emits.
  b.signal("status_changed", {{"status", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord guest_view_class() {
  // Scripts and scenes know the class by this name, not by its C++ one.
  return {"KorvexGuestView", "Node3D", GDEXTENSION_INITIALIZATION_SCENE, false,
          &godot::make_instance<GuestView, godot::Node3D>,
          {{"_ready", kHashReady, &godot::virtual_handler<&GuestView::ready>},
           {"_process", kHashProcess, &godot::virtual_handler<&GuestView::process>},
           {"_unhandled_input", kHashUnhandledInput, &godot::virtual_handler<&GuestView::unhandled_input>},
           {"_exit_tree", kHashExitTree, &godot::virtual_handler<&GuestView::exit_tree>}},
          &bind, {}, false};
}

}  // namespace korvex_godot
