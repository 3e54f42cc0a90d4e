// KorvexGuestView: the node through which the project shows one guest game and
// steers it. This file holds the view's record (its properties and state) and
// its script surface; the link to the guest is driven by its engine callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "korvex/win/d3d12.hpp"
#include "korvex/win/sound.hpp"
#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/recording.hpp"
#include "cpu_layer.hpp"
#include "frame_rate.hpp"
#include "gpu_picture.hpp"
#include "guest_camera.hpp"
#include "guest_input.hpp"
#include "mesh_layer.hpp"
#include "view_math.hpp"
#include "view_world.hpp"

namespace korvex_godot {

class GuestView : public godot::Extends<godot::Node3D> {
 public:
  explicit GuestView(godot::Node3D* base);
  // Freeing: a recording is flushed and closed first, then the channel goes.
  ~GuestView() override;

  // Properties.
  godot::String get_game_id() const { return game_id_; }
  void set_game_id(const godot::String& v) { game_id_ = v; }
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
  godot::String get_status() const { return status_; }
  godot::String get_link_state() const;
  int64_t request_spawn(const godot::String& kind, const godot::Transform3D& at);
  int64_t request_action(int64_t entity, const godot::String& action, const godot::PackedFloat32Array& args);
  int64_t get_request_result(int64_t id) const;
  godot::String record_to(const godot::String& path);
  int64_t stop_recording();
  int64_t query(const godot::String& text);
  godot::Dictionary get_query_reply(int64_t id);
  void place_at(const godot::Transform3D& at);
  bool is_possessing() const { return camera_.possessing; }
  void set_look(float yaw, float pitch);
  godot::Vector2 get_look() const { return {camera_.look_yaw, camera_.look_pitch}; }
  godot::Texture2D* get_screen_texture() const;
  void send_key(int64_t scancode, bool pressed);
  void send_mouse_button(int64_t button, bool pressed);
  godot::Dictionary get_view() const;
  godot::Array get_mesh_list() const;
  godot::Dictionary get_mesh_stats() const;
  bool sleep_game();
  bool wake_game();
  bool is_asleep() const { return asleep_; }
  void set_sound(float volume, float pan);
  godot::Dictionary get_sound() const;
  bool set_stage(float frame_cap, float resolution_scale, bool low_priority, bool eco);
  int64_t get_guest_pid() const;
  godot::Transform3D get_guest_pose() const;
  godot::Dictionary get_stats() const;
  godot::Ref<godot::Image> get_depth_image() const;
  void on_frame_post_draw();

  using Received = korvex::Result<korvex_protocol::Message, korvex_protocol::MessageError>;

  // Engine callbacks.
  void ready();
  void process(double delta);
  void unhandled_input(godot::InputEvent* event);
  void exit_tree();

  // The one way the view reports its state.
  void set_status(const std::string& text);

 private:
  bool has_channel() const { return channel_.has_value(); }
  std::string game() const { return game_id_.utf8(); }

  // Readiness: the failure text, or none.
  std::optional<std::string> start();
  // The steps of the per-frame update.
  void update_channel();
  void heartbeats();
  void new_guest(uint32_t pid);
  void handle_message(const Received& received);
  void remove_sources();
  // `camera`: the host camera of this frame, where the consumer stands
  // while its guest gives no pose.
  void collision_feed(const std::optional<korvex_protocol::Camera>& camera);
  void suspension(Instant now);
  void liveness(Instant now);
  void send_settings();
  void record(const std::vector<Received>& received);
  void read_bulk();
  // The mesh layer, made on the first mesh message.
  MeshLayer& mesh_layer_for();
  // Moves the pose-attached meshes to the guest's character.
  void follow_pose();
  // Input, placement and the eye camera, while the guest is connected.
  void forward_input();
  // The LayerSet step and the pictures of the frame.
  void update_layers();
  void show_cpu_layers();
  void show_gpu_layer();
  // The newest host frame whose copies the GPU has surely finished.
  uint64_t completed_frame() const;
  // The level handed to the mixer: the view's sound, muted while asleep.
  korvex_win::SoundLevel mixer_level() const;
  // Requests go out only to a live guest.
  bool request_allowed();
  // The request id when the message was queued, else 0.
  int64_t sent(uint64_t id, const korvex_protocol::Message& message);

  std::optional<korvex_protocol::Channel> channel_;
  // The host's Direct3D 12 context: the engine's device (a reference of the
  // view's own) and its adapter.
  korvex_win::d3d12::Interface d3d_device_;
  korvex_win::d3d12::Luid luid_;
  // The engine's command queue and a fence of the view's own on the device,
  // signalled on that queue after every drawn frame; both or neither.
  korvex_win::d3d12::Interface d3d_queue_;
  korvex_win::d3d12::Interface host_fence_;
  std::optional<uint32_t> discovery_slot_;
  godot::ObjectID layer_node_ = 0;
  godot::Ref<godot::ShaderMaterial> layer_material_;
  bool post_draw_connected_ = false;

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

  // Link and guest process.
  uint8_t link_ = 255;
  uint32_t guest_pid_ = 0;
  struct Refusal {
    uint32_t refused_pid;
    std::string text;
  };
  std::optional<Refusal> refusal_;
  uint32_t settings_sent_pid_ = 0;
  uint32_t chunk_window_pid_ = 0;
  uint32_t suspended_pid_ = 0;
  std::optional<Instant> suspend_at_;
  std::optional<Instant> alive_checked_at_;
  bool game_stopped_ = false;
  bool asleep_ = false;
  bool stage_applied_ = false;
  godot::String status_;

  // Pictures and frames.
  uint64_t shown_frame_id_ = 0;
  uint64_t shown_camera_id_ = 0;
  uint64_t host_frame_ = 0;
  uint64_t camera_id_ = 0;
  uint64_t frames_shown_ = 0;
  uint64_t camera_lag_sum_ = 0;
  uint64_t camera_lag_count_ = 0;
  FrameRate frame_rate_;
  uint64_t layer_set_seq_ = 0;
  std::vector<CpuLayer> cpu_layers_;
  GpuPicture gpu_;

  // Collision, entities, bulk data, requests and recording.
  CollisionRule collision_rule_;
  // The hub and the registry found in this frame; empty between frames.
  view_world::WorldNodes world_;
  korvex_core::collision::ChunkWindow chunk_window_;
  korvex_core::entity::EntityListAssembler entity_lists_;
  uint64_t collision_chunks_in_ = 0;
  uint64_t collision_chunks_out_ = 0;
  uint64_t collision_chunks_ignored_ = 0;
  uint64_t entity_lists_in_ = 0;
  uint64_t entity_lists_ignored_ = 0;
  std::map<std::string, std::string> custom_;
  bool custom_names_full_ = false;
  std::optional<korvex_protocol::BulkReader> bulk_;
  std::optional<MeshLayer> meshes_;
  uint64_t bulk_messages_in_ = 0;
  uint64_t request_counter_ = 0;
  std::map<uint64_t, bool> action_results_;
  std::map<uint64_t, std::pair<bool, std::string>> query_replies_;
  std::optional<korvex_protocol::Recorder> recording_;
  uint64_t recorded_pose_id_ = 0;
  uint64_t recorded_view_id_ = 0;

  korvex_win::SoundLevel sound_;
  GuestInput input_;
  GuestCamera camera_;
};

godot::ClassRecord guest_view_class();

}  // namespace korvex_godot
