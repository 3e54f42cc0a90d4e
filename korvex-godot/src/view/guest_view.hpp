// KorvexGuestView: the node through which the project shows one guest game and
// steers it. The link to the guest (channel, status, requests, recording,
// sleep and stage, the routing of the guest's messages) is korvex_host's
// GuestLink; this node drives it once per engine frame, as engine nodes call
// the engine's servers, and turns what it hands over into engine objects: the
// guest's pictures (CPU and GPU layers), its meshes, its world in the hub and
// the registry, and the player's input and the eye camera.
//
//   _ready   -> checks the renderer, opens the link, makes the layer node -> tell
//   _process -> link frame (messages, liveness, status) -> layers -> input, camera -> meshes
//               -> the layers shown or hidden -> tell
//   _exit_tree -> link closed, layers dropped -> tell
//
// The link goes on with its own state after each call it makes to its owner,
// so nothing that may run the game's scripts happens inside the link's calls:
// the lines they write (a logger the game added runs on each), the status
// changes, the guest's completed entity lists and the entities its leaving
// took out of the registry wait in the view's notices, which go out in order
// once the view's own call is done (tell), where a script that frees the
// view ends them and the call. A sleep, wake or stage the scheduler asks for
// inside its step is told by the scheduler, in the order of its own lines.
//
// The view's children and the resources they hold (the layers' nodes,
// textures and materials, the meshes, their materials and lights, the eye
// camera) are the game's to reach: every step on them that may run the
// game's scripts is a call out on the view's behalf (call_outs.hpp), outside
// the link's calls, and each answers false when a script freed the view
// meanwhile, which ends the call. A script there may also call back into the
// view: set a property (a later `screen` or `possess` stands: no layer is
// shown with `screen` on, and the eye camera's step goes no further once
// playing as the character ended), or take the view out of the tree, which
// ends the frame it interrupted (its layers are gone).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "godot/binding.hpp"
#include "guest_camera.hpp"
#include "guest_input.hpp"
#include "korvex/host/guest_link.hpp"
#include "guest_pictures.hpp"
#include "korvex/host/link_owner.hpp"
#include "mesh_layer.hpp"
#include "view_math.hpp"
#include "view_world.hpp"

namespace korvex_godot {

class GuestView : public godot::Extends<godot::Node3D>, private korvex_host::LinkOwner {
 public:
  // What a bench reads of the view: the newest camera id sent, the camera id
  // of the last GPU picture shown (0 when pictures carry none), the GPU
  // pictures shown and those plus every CPU layer's, the camera lag's sum and
  // count, and the guest's process id (0 before one attached).
  struct BenchFigures {
    uint64_t camera_id = 0;
    uint64_t shown_camera_id = 0;
    uint64_t frames_shown = 0;
    uint64_t frames_total = 0;
    uint64_t lag_sum = 0;
    uint64_t lag_count = 0;
    uint32_t guest_pid = 0;
  };

  explicit GuestView(godot::Node3D* base);
  // The link goes first (its recording flushed and closed, then the channel).
  ~GuestView() override = default;

  // Properties.
  godot::String get_game_id() const { return game_id_; }
  void set_game_id(const godot::String& v);
  float get_depth_scale() const { return depth_scale_; }
  void set_depth_scale(float v) { depth_scale_ = v; }
  godot::String get_collision_source() const { return collision_source_; }
  void set_collision_source(const godot::String& v) { collision_source_ = v; }
  godot::String get_collision_consumer() const { return collision_consumer_; }
  void set_collision_consumer(const godot::String& v) { collision_consumer_ = v; }
  godot::Dictionary get_collision_filter() const { return collision_filter_; }
  void set_collision_filter(const godot::Dictionary& v) { collision_filter_ = v; }
  godot::String get_collision_wait_for() const { return collision_wait_for_; }
  void set_collision_wait_for(const godot::String& v) { collision_wait_for_ = v; }
  godot::String get_entities_source() const { return entities_source_; }
  void set_entities_source(const godot::String& v) { entities_source_ = v; }
  bool get_possess() const { return possess_; }
  void set_possess(bool v) { possess_ = v; }
  bool get_screen() const { return screen_; }
  void set_screen(bool v) { screen_ = v; }
  bool get_screen_input() const { return screen_input_; }
  void set_screen_input(bool v) { screen_input_ = v; }
  godot::Dictionary get_anticheat() const { return anticheat_; }
  void set_anticheat(const godot::Dictionary& v) { anticheat_ = v; }
  godot::Dictionary get_settings() const { return settings_; }
  void set_settings(const godot::Dictionary& v) { settings_ = v; }

  // Script methods.
  godot::String get_status() const { return godot::String(link_.status()); }
  godot::String get_link_state() const;
  int64_t request_spawn(const godot::String& kind, const godot::Transform3D& at);
  int64_t request_action(int64_t entity, const godot::String& action, const godot::PackedFloat32Array& args);
  int64_t get_request_result(int64_t id) const { return link_.request_result(uint64_t(id)); }
  godot::String record_to(const godot::String& path) { return told(record_link(path)); }
  int64_t stop_recording() { return link_.stop_recording(); }
  int64_t query(const godot::String& text) { return link_.query(text.utf8()); }
  godot::Dictionary get_query_reply(int64_t id);
  void place_at(const godot::Transform3D& at);
  bool is_possessing() const { return camera_.possessing; }
  void set_look(float yaw, float pitch) { korvex_godot::set_look(camera_, yaw, pitch); }
  godot::Vector2 get_look() const { return {camera_.look_yaw, camera_.look_pitch}; }
  godot::Texture2D* get_screen_texture() const { return pictures_.screen_texture(); }
  void send_key(int64_t scancode, bool pressed) { korvex_godot::send_key(input_, scancode, pressed); }
  void send_mouse_button(int64_t button, bool pressed) { korvex_godot::send_mouse_button(input_, button, pressed); }
  godot::Dictionary get_view() const;
  godot::Array get_mesh_list() const;
  godot::Dictionary get_mesh_stats() const;
  bool sleep_game() { return told(sleep_link()); }
  bool wake_game() { return told(wake_link()); }
  bool is_asleep() const { return link_.asleep(); }
  void set_sound(float volume, float pan) { link_.set_sound(volume, pan); }
  godot::Dictionary get_sound() const;
  bool set_stage(float frame_cap, float resolution_scale, bool low_priority, bool eco) {
    return told(stage_link(frame_cap, resolution_scale, low_priority, eco));
  }
  // The same for the scheduler, which borrows the view inside a step of its
  // own: what the link raises waits in the notices, for the scheduler to take.
  bool sleep_link() { return link_.sleep(); }
  bool wake_link() { return link_.wake(); }
  bool stage_link(float frame_cap, float resolution_scale, bool low_priority, bool eco) {
    return link_.set_stage(frame_cap, resolution_scale, low_priority, eco);
  }
  int64_t get_guest_pid() const { return int64_t(link_.guest_pid()); }
  godot::Transform3D get_guest_pose() const;
  godot::Dictionary get_stats() const;
  BenchFigures bench_figures() const;
  // The mesh layer, for tests; none before the first mesh message.
  const MeshLayer* mesh_layer() const { return meshes_ ? &*meshes_ : nullptr; }
  godot::Ref<godot::Image> get_depth_image() const { return pictures_.depth_image(); }
  void on_frame_post_draw() { pictures_.drawn(); }

  // Engine callbacks.
  void ready();
  void process(double delta);
  void unhandled_input(godot::InputEvent* event);
  void exit_tree();

  // ---- What the view's calls raised for the scripts ----
  // A line the link or the view wrote; the view's status; a guest's completed
  // entity list, for the registry to take; the ids a removal of the guest's
  // entities took out of a registry's store.
  struct LineNotice {
    korvex_host::LineKind kind = korvex_host::LineKind::print;
    std::string text;
  };
  struct StatusNotice {
    std::string status;
  };
  struct ListNotice {
    godot::ObjectID registry = 0;
    std::string source;
    std::vector<korvex_core::entity::EntityReport> entities;
  };
  struct EntityNotice {
    godot::ObjectID registry = 0;
    std::string source;
    korvex_core::entity::ApplyResult changes;
  };
  using Notice = std::variant<LineNotice, StatusNotice, ListNotice, EntityNotice>;
  // The notices raised so far, for the scheduler to tell in the order of its
  // own lines.
  std::vector<Notice> take_notices() { return std::exchange(notices_, {}); }
  // Tells notices in order, with the view's hold suspended: prints the lines,
  // emits status_changed, has the registry (while it exists, held as when it
  // changed) take each list and signal what it changed before the next, and
  // signal the entities a removal took. False when a script freed the view:
  // nothing of it is touched after, and the caller returns.
  bool tell(std::vector<Notice> notices);
  // Notices taken that the view, busy, can't tell now: they go out with its own.
  void tell_later(std::vector<Notice> notices) {
    for (Notice& notice : notices) notices_.push_back(std::move(notice));
  }
  // The lines of notices whose view is gone.
  static void say_lines(const std::vector<Notice>& notices);

 private:
  // ---- What the link hands over (LinkOwner) ----
  void line(korvex_host::LineKind kind, const std::string& text) override;
  void status_changed(const std::string& status) override;
  std::optional<korvex_core::manifest::AntiCheat> anticheat() override;
  std::optional<std::string> settings() override;
  void guest_changed() override;
  void guest_stopped() override;
  bool takes_collision() override;
  korvex_host::ChunkIntake collision_chunk(const korvex_protocol::CollisionChunk& chunk) override;
  korvex_host::ListIntake entity_list(const korvex_protocol::EntityList& list,
                                      korvex_core::entity::EntityListAssembler& assembler) override;
  bool feeds_collision() override;
  uint64_t feed_collision(korvex_core::Vec3 position, korvex_core::collision::ChunkWindow& window,
                          korvex_host::GuestLink& link) override;
  void remove_sources() override;
  void mesh_part(const korvex_protocol::MeshPart& part) override;
  void mesh_texture(const korvex_protocol::MeshTexture& texture) override;
  void mesh_lights(const korvex_protocol::MeshLights& lights) override;
  void mesh_clear() override;

  std::string game() const { return game_id_.utf8(); }
  korvex_host::Instant now() const { return link_.clock().now(); }
  // Readiness: the failure text, or none; `layer` gets the node that will
  // show the GPU picture, for the view to add.
  std::optional<std::string> start(godot::Node*& layer);
  // The frame's work while the link is open and the guest not refused; false
  // when a script freed the view meanwhile.
  [[nodiscard]] bool frame();
  godot::String record_link(const godot::String& path);

  // A line of the view's own, told with the notices.
  void say(korvex_host::LineKind kind, std::string text) { notices_.emplace_back(LineNotice{kind, std::move(text)}); }
  // The view's lines refusing a property's value (left out), one per refusal.
  void say_left_out(std::string_view property, const std::vector<std::string>& refusals);
  // Prints a line, a call out: false when a logger freed the view.
  [[nodiscard]] bool print_line(korvex_host::LineKind kind, const std::string& text);
  // Tells the notices raised so far.
  bool tell() { return tell(std::exchange(notices_, {})); }
  template <class T>
  T told(T answer) {
    tell();
    return answer;
  }
  // The mesh layer, made on the first mesh message.
  MeshLayer& mesh_layer_for();
  // Moves the pose-attached meshes to the guest's character.
  [[nodiscard]] bool follow_pose();
  // The meshes' frame, as far as `goes_on` says the frame goes; the first
  // mesh refused is said once.
  [[nodiscard]] bool apply_meshes(const std::function<bool()>& goes_on);
  // Input, placement and the eye camera, while the guest is connected.
  [[nodiscard]] bool forward_input();

  bool post_draw_connected_ = false;
  // How often the view left the tree: a frame a script took it out of in
  // the middle goes no further.
  uint64_t exits_ = 0;

  // Properties.
  godot::String game_id_ = "fake.cube";
  float depth_scale_ = 1.0f;
  godot::String collision_source_;
  godot::String collision_consumer_;
  godot::Dictionary collision_filter_;
  godot::String collision_wait_for_;
  godot::String entities_source_;
  bool possess_ = false;
  bool screen_ = false;
  bool screen_input_ = false;
  godot::Dictionary anticheat_;
  godot::Dictionary settings_;

  // Pictures, and the newest Camera block's id.
  GuestPictures pictures_;
  uint64_t camera_id_ = 0;

  // The world's nodes and meshes.
  CollisionRule collision_rule_;
  // The hub and the registry found in this frame; empty between frames.
  view_world::WorldNodes world_;
  std::optional<MeshLayer> meshes_;
  bool said_meshes_refused_ = false;

  GuestInput input_;
  GuestCamera camera_;
  std::vector<Notice> notices_;
  // The link goes first when the view goes.
  korvex_host::GuestLink link_{*this};
};

godot::ClassRecord guest_view_class();

}  // namespace korvex_godot
