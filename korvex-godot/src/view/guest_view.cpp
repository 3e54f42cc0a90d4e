#include "guest_view.hpp"

#include <cmath>
#include <stdexcept>

#include "godot/engine.hpp"
#include "godot/viewport.hpp"
#include "channel_link.hpp"
#include "guest_camera.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/platform.hpp"
#include "korvex/win/mixer.hpp"
#include "korvex/host/process_control.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;

namespace {
constexpr size_t kMaxActionResults = 256;
constexpr size_t kMaxQueryReplies = 64;
constexpr size_t kMaxQueryText = 60000;
// Custom event names a view keeps; a guest that invents more cannot grow the
// view without bound.
constexpr size_t kMaxCustomNames = 1024;
// Results taken from one source in one frame: a guest that writes as fast as
// the host reads cannot keep the frame from ending.
constexpr size_t kMaxResultsPerFrame = 65536;
constexpr auto kSuspendDelay = std::chrono::milliseconds(150);
constexpr auto kAliveCheckEvery = std::chrono::milliseconds(250);
constexpr const char* kCompositeShader = "res://shaders/composite_layer.gdshader";

Instant now() { return std::chrono::steady_clock::now(); }

// "Ok(...)" for a message, "Err(...)" for an error.
std::string message_result_text(const GuestView::Received& received) {
  if (received) return "Ok(" + kp::debug_text(*received) + ")";
  return "Err(" + kp::debug_text(received.error()) + ")";
}

kp::FixedText64 fixed64(const godot::String& text) {
  kp::FixedText64 field{};
  kp::names::write_fixed(field, text.utf8());
  return field;
}

std::vector<std::string> text_list(const godot::Variant& value) {
  std::vector<std::string> out;
  godot::PackedStringArray strings = value;
  for (auto& s : strings.data) out.push_back(s.utf8());
  return out;
}
}  // namespace

GuestView::GuestView(godot::Node3D* base) : Extends(base) {}

GuestView::~GuestView() {
  if (recording_) {
    (void)recording_->flush();
    (void)recording_->close();
  }
  recording_.reset();
  channel_.reset();
  bulk_.reset();
  defer_release(std::move(host_fence_));
  d3d_queue_.reset();
  d3d_device_.reset();
}

// ---- Status ----

void GuestView::set_status(const std::string& text) {
  if (status_.utf8() == text) return;
  godot::UtilityFunctions::print(godot::String(texts::game_line(game(), text)));
  status_ = godot::String(text);
  emit_signal("status_changed", status_);
}

godot::String GuestView::get_link_state() const {
  if (!has_channel()) return "error";
  if (asleep_ && !game_stopped_) return "asleep";
  if (link_ == 1) return frames_shown_ == 0 ? "connected" : "showing";
  if (link_ == 2) return "lost";
  return "waiting";
}

int64_t GuestView::get_guest_pid() const { return has_channel() ? int64_t(channel_->guest_pid()) : 0; }

godot::Transform3D GuestView::get_guest_pose() const {
  if (!has_channel()) return godot::Transform3D();
  auto pose = channel_->read_pose();
  if (!pose) return godot::Transform3D();
  const kp::Transform& t = pose->value.transform;
  godot::Basis basis = pose_basis(godot::Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w),
                                  godot::Vector3(t.scale.x, t.scale.y, t.scale.z));
  return godot::Transform3D(basis, godot::Vector3(t.position.x, t.position.y, t.position.z));
}

godot::Dictionary GuestView::get_stats() const {
  godot::Dictionary d;
  d["frames_shown"] = int64_t(frames_shown_);
  d["shown_frame_id"] = int64_t(shown_frame_id_);
  d["camera_id"] = int64_t(camera_id_);
  d["shown_camera_id"] = int64_t(shown_camera_id_);
  int64_t pose_id = 0;
  if (has_channel())
    if (auto pose = channel_->read_pose()) pose_id = int64_t(pose->value.pose_id);
  d["pose_id"] = pose_id;
  d["guest_fps"] = frame_rate_.guest_fps();
  d["camera_lag_frames"] = camera_lag_count_ == 0 ? 0.0 : double(camera_lag_sum_) / double(camera_lag_count_);
  d["gpu_fence"] = has_channel() && bool(host_fence_);
  d["buffers_held"] = int64_t(gpu_.held_count());
  d["collision_chunks_in"] = int64_t(collision_chunks_in_);
  d["collision_chunks_out"] = int64_t(collision_chunks_out_);
  d["collision_chunks_ignored"] = int64_t(collision_chunks_ignored_);
  d["entity_lists_in"] = int64_t(entity_lists_in_);
  d["entity_lists_ignored"] = int64_t(entity_lists_ignored_);
  d["bulk_messages_in"] = int64_t(bulk_messages_in_);
  d["bulk_dropped"] = bulk_ ? int64_t(bulk_->dropped()) : int64_t(0);
  uint64_t cpu_frames = 0;
  for (auto& layer : cpu_layers_) cpu_frames += layer.frames();
  d["cpu_layer_frames"] = int64_t(cpu_frames);
  d["raw_inputs_sent"] = int64_t(input_.raw_inputs_sent);
  d["game_stopped"] = game_stopped_;
  godot::Dictionary custom;
  for (auto& [name, data] : custom_) custom[godot::String(name)] = godot::String(data);
  d["custom"] = custom;
  d["host_frame"] = int64_t(host_frame_);
  d["gpu_done_frame"] = has_channel() ? int64_t(completed_frame()) : int64_t(0);
  return d;
}

// ---- Requests, queries and recording ----

bool GuestView::request_allowed() {
  return has_channel() && channel_->guest_alive() == kp::Liveness::Alive;
}

int64_t GuestView::sent(uint64_t id, const kp::Message& message) {
  return channel_->send(message) == kp::ring::PushResult::Sent ? int64_t(id) : 0;
}

int64_t GuestView::request_spawn(const godot::String& kind, const godot::Transform3D& at) {
  if (!request_allowed()) return 0;
  uint64_t id = ++request_counter_;
  auto rotation = rotation_of(at.basis);
  if (!rotation) throw std::invalid_argument(std::string(texts::kSpawnBadTransform));
  kp::Spawn spawn;
  spawn.request_id = id;
  spawn.transform.position = {at.origin.x, at.origin.y, at.origin.z};
  spawn.transform.rotation = {rotation->x, rotation->y, rotation->z, rotation->w};
  spawn.transform.scale = {1, 1, 1};
  spawn.kind = fixed64(kind);
  return sent(id, spawn);
}

int64_t GuestView::request_action(int64_t entity, const godot::String& action, const godot::PackedFloat32Array& args) {
  if (!request_allowed()) return 0;
  uint64_t id = ++request_counter_;
  kp::Action message;
  message.request_id = id;
  message.entity = uint64_t(entity);
  message.action = fixed64(action);
  for (size_t i = 0; i < args.data.size() && i < message.args.size(); ++i) message.args[i] = args.data[i];
  return sent(id, message);
}

int64_t GuestView::query(const godot::String& text) {
  if (!request_allowed()) return 0;
  uint64_t id = ++request_counter_;
  kp::Query message;
  message.request_id = id;
  message.text = std::string(kp::names::truncate_utf8(text.utf8(), kMaxQueryText));
  return sent(id, message);
}

int64_t GuestView::get_request_result(int64_t id) const {
  auto found = action_results_.find(uint64_t(id));
  if (found == action_results_.end()) return -1;
  return found->second ? 1 : 0;
}

godot::Dictionary GuestView::get_query_reply(int64_t id) {
  godot::Dictionary d;
  auto found = query_replies_.find(uint64_t(id));
  if (found == query_replies_.end()) return d;
  d["ok"] = found->second.first;
  d["text"] = godot::String(found->second.second);
  query_replies_.erase(found);
  return d;
}

godot::String GuestView::record_to(const godot::String& path) {
  const std::string game_id = game();
  auto recorder = kp::Recorder::create(path.utf8(), game_id);
  if (!recorder) return godot::String(texts::path_error(path.utf8(), recorder.error()));
  if (recording_) {
    (void)recording_->flush();
    (void)recording_->close();
  }
  recording_.emplace(std::move(*recorder));
  recorded_pose_id_ = 0;
  recorded_view_id_ = 0;
  godot::UtilityFunctions::print(godot::String(texts::recording_to(game_id, path.utf8())));
  return godot::String();
}

int64_t GuestView::stop_recording() {
  if (!recording_) return -1;
  kp::Recorder recorder = std::move(*recording_);
  recording_.reset();
  (void)recorder.flush();
  int64_t records = int64_t(recorder.records());
  (void)recorder.close();
  return records;
}

void GuestView::record(const std::vector<Received>& received) {
  if (!recording_) return;
  for (auto& r : received)
    if (r) recording_->record_message(*r);
  if (auto pose = channel_->read_pose(); pose && pose->value.pose_id != recorded_pose_id_) {
    recorded_pose_id_ = pose->value.pose_id;
    recording_->record_pose(std::span<const std::uint8_t, kp::kPoseBlockSize>(
        reinterpret_cast<const std::uint8_t*>(&pose->value), kp::kPoseBlockSize));
  }
  if (auto view = channel_->read_view(); view && view->value.view_id != recorded_view_id_) {
    recorded_view_id_ = view->value.view_id;
    recording_->record_view(std::span<const std::uint8_t, kp::kViewBlockSize>(
        reinterpret_cast<const std::uint8_t*>(&view->value), kp::kViewBlockSize));
  }
}

// ---- Camera and input ----

void GuestView::place_at(const godot::Transform3D& at) { korvex_godot::place_at(camera_, at); }

void GuestView::set_look(float yaw, float pitch) { korvex_godot::set_look(camera_, yaw, pitch); }

void GuestView::send_key(int64_t scancode, bool pressed) { korvex_godot::send_key(input_, scancode, pressed); }

void GuestView::send_mouse_button(int64_t button, bool pressed) {
  korvex_godot::send_mouse_button(input_, button, pressed);
}

godot::Dictionary GuestView::get_view() const {
  if (!has_channel()) return godot::Dictionary();
  auto view = channel_->read_view();
  return view ? view_dictionary(view->value) : godot::Dictionary();
}

void GuestView::unhandled_input(godot::InputEvent* event) {
  if (!camera_.possessing || link_ != 1) return;
  if (!handle_input_event(input_, camera_, event)) return;
  if (godot::Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
}

void GuestView::forward_input() {
  ChannelLink link(*channel_);
  EyeScene scene{base(), now(),
                 [](const std::string& line) { godot::UtilityFunctions::print(godot::String(line)); }};
  korvex_godot::forward_input(input_, camera_, {possess_, screen_input_}, link, scene, request_counter_);
}

godot::Array GuestView::get_mesh_list() const { return meshes_ ? meshes_->mesh_list() : godot::Array(); }

godot::Dictionary GuestView::get_mesh_stats() const {
  return meshes_ ? meshes_->stats() : MeshLayer::empty_stats();
}

// ---- Sleep, wake, stage and sound ----

bool GuestView::sleep_game() {
  if (!has_channel() || channel_->guest_pid() == 0) return false;
  if (asleep_) return true;
  (void)channel_->send(kp::Sleep{});
  asleep_ = true;
  korvex_win::mixer::set_sound(guest_pid_, mixer_level());
  suspend_at_ = now() + kSuspendDelay;
  set_status(texts::is_asleep(game()));
  return true;
}

bool GuestView::wake_game() {
  if (!asleep_) return false;
  asleep_ = false;
  suspend_at_.reset();
  if (suspended_pid_ != 0) {
    if (auto error = korvex_host::platform_processes().resume(suspended_pid_)) ERR_PRINT(godot::String(texts::couldnt_wake(game(), *error)));
    suspended_pid_ = 0;
  }
  if (has_channel()) {
    (void)channel_->send(kp::Wake{});
    link_ = 1;
  }
  korvex_win::mixer::set_sound(guest_pid_, mixer_level());
  set_status(texts::woke_up(game()));
  return true;
}

bool GuestView::set_stage(float frame_cap, float resolution_scale, bool low_priority, bool eco) {
  if (!has_channel()) return false;
  uint32_t pid = channel_->guest_pid();
  if (pid == 0) return false;
  bool non_default = frame_cap > 0 || !(resolution_scale == 1.0f);
  if (non_default || stage_applied_) {
    (void)channel_->send(kp::SetFrameCap{frame_cap});
    (void)channel_->send(kp::SetResolutionScale{resolution_scale});
    stage_applied_ = non_default;
  }
  std::optional<std::string> error = korvex_host::platform_processes().set_priority(pid, low_priority);
  if (!error) error = korvex_host::platform_processes().set_eco_qos(pid, eco);
  if (error) WARN_PRINT(godot::String(texts::couldnt_set_priority(game(), *error)));
  return true;
}

korvex_win::SoundLevel GuestView::mixer_level() const {
  korvex_win::SoundLevel level = sound_;
  level.muted = asleep_ || sound_.muted;
  return level;
}

void GuestView::set_sound(float volume, float pan) {
  sound_ = korvex_win::SoundLevel::make(volume, pan);
  korvex_win::mixer::set_sound(guest_pid_, mixer_level());
}

godot::Dictionary GuestView::get_sound() const {
  godot::Dictionary d;
  d["volume"] = double(sound_.volume);
  d["left"] = double(sound_.left);
  d["right"] = double(sound_.right);
  d["muted"] = asleep_ || sound_.muted;
  auto mixed = korvex_win::mixer::get_sound(guest_pid_);
  d["sessions"] = mixed ? int64_t(mixed->second) : int64_t(0);
  return d;
}

// ---- Readiness and teardown ----

void GuestView::ready() {
  collision_rule_ = collision_rule_from(collision_filter_);
  chunk_window_ = view_world::window_for(collision_wait_for_.utf8());
  if (auto error = start()) {
    set_status(texts::error_status(*error));
    ERR_PRINT(godot::String(texts::line(*error)));
  }
}

std::optional<std::string> GuestView::start() {
  const std::string game_id = game();
  auto* server = godot::RenderingServer::get_singleton();
  godot::RenderingDevice* device = server->get_rendering_device();
  if (!device) return std::string(texts::kNoRenderingDevice);
  godot::String driver = server->get_current_rendering_driver_name();
  if (driver.utf8() != "d3d12") return texts::wrong_driver(driver.utf8());
  uint64_t d3d_device = device->get_driver_resource(godot::RenderingDevice::DRIVER_RESOURCE_LOGICAL_DEVICE, godot::RID(), 0);
  if (d3d_device == 0) return std::string(texts::kNoDevice);
  korvex_win::d3d12::Interface engine_device = korvex_win::d3d12::clone_interface(reinterpret_cast<void*>(d3d_device));
  // With the engine's command queue, guest buffers go back once the view's own
  // fence, signalled on that queue after each drawn frame, has passed their copy.
  uint64_t engine_queue = device->get_driver_resource(godot::RenderingDevice::DRIVER_RESOURCE_COMMAND_QUEUE, godot::RID(), 0);
  korvex_win::d3d12::Interface queue = korvex_win::d3d12::clone_interface(reinterpret_cast<void*>(engine_queue));
  korvex_win::d3d12::Interface host_fence;
  if (queue) {
    if (auto fence = korvex_win::d3d12::create_fence(engine_device.get()))
      host_fence = std::move(*fence);
    else
      queue.reset();
  }
  if (!queue) WARN_PRINT(godot::String(std::string(texts::kNoQueue)));
  const korvex_win::d3d12::Luid luid = korvex_win::d3d12::adapter_luid(engine_device.get());

  const std::string channel_name = kp::names::channel_name(game_id, kp::current_process_id());
  auto channel = kp::Channel::create(channel_name, game_id);
  if (!channel) return channel.error().text();
  channel->set_adapter_luid(luid.low, luid.high);
  channel->set_host_state(kp::HostState::Ready);
  channel->beat();

  auto offered = kp::HostDiscovery::instance().with_table(
      [&](kp::Discovery& table) { return table.register_entry(game_id, 0, channel_name); });
  if (!offered) return offered.error().text();
  if (!*offered) return offered->error().text();
  const uint32_t slot = **offered;

  godot::String load_error;
  godot::Ref<godot::Resource> shader = godot::ResourceLoader::get_singleton()->load(kCompositeShader, &load_error);
  auto* shader_ptr = godot::Object_cast<godot::Shader>(shader.ptr());
  if (!shader_ptr) {
    // The offer named a channel that goes away with this failure: take it back.
    (void)kp::HostDiscovery::instance().with_table([&](kp::Discovery& table) { table.release(slot); });
    return texts::loading_shader(load_error.utf8());
  }
  godot::Ref<godot::ShaderMaterial> material = godot::Ref<godot::ShaderMaterial>::make();
  material->set_shader(godot::Ref<godot::Shader>(shader_ptr));
  material->set_shader_parameter("depth_scale", double(depth_scale_));
  auto* quad = new godot::QuadMesh;
  quad->set_size(godot::Vector2(2, 2));
  auto* node = new godot::MeshInstance3D;
  node->set_name("GuestLayer");
  node->set_mesh(godot::Ref<godot::Mesh>(quad));
  node->set_material_override(godot::Ref<godot::Material>(material.ptr()));
  node->set_extra_cull_margin(16384.0f);
  node->set_cast_shadows_setting(godot::GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  node->set_visible(false);
  base()->add_child(node);

  server->connect("frame_post_draw", godot::Callable(base(), "on_frame_post_draw"));
  post_draw_connected_ = true;
  godot::UtilityFunctions::print(godot::String(fmt::format("[korvex] waiting for `{}` on channel {} (GPU LUID {}, {})",
                                                           game_id, channel_name, korvex_win::d3d12::luid_text(luid),
                                                           queue ? "GPU fence release" : "frame-count release")));
  d3d_device_ = std::move(engine_device);
  d3d_queue_ = std::move(queue);
  host_fence_ = std::move(host_fence);
  luid_ = luid;
  channel_.emplace(std::move(*channel));
  discovery_slot_ = slot;
  layer_node_ = node->get_instance_id();
  layer_material_ = material;
  link_ = 0;
  set_status(texts::waiting_for(game_id));
  return std::nullopt;
}

void GuestView::exit_tree() {
  if (asleep_) wake_game();
  korvex_win::mixer::release(guest_pid_);
  remove_sources();
  if (has_channel()) channel_->set_host_state(kp::HostState::Exiting);
  if (discovery_slot_) {
    uint32_t slot = *discovery_slot_;
    discovery_slot_.reset();
    (void)kp::HostDiscovery::instance().with_table([&](kp::Discovery& table) { table.release(slot); });
  }
  for (auto& layer : cpu_layers_) layer.drop();
  cpu_layers_.clear();
  gpu_.drop_all();
  if (post_draw_connected_) {
    auto* server = godot::RenderingServer::get_singleton();
    godot::Callable callable(base(), "on_frame_post_draw");
    if (server->is_connected("frame_post_draw", callable)) server->disconnect("frame_post_draw", callable);
    post_draw_connected_ = false;
  }
}

// ---- The per-frame link update ----

void GuestView::process(double) {
  prune_deferred_releases();
  if (!has_channel()) return;
  kp::Channel& channel = *channel_;
  if (refusal_) {
    uint32_t shown = channel.guest_pid();
    if (shown == 0 || shown == refusal_->refused_pid) return;
    refusal_.reset();
  }
  ++host_frame_;
  gpu_.release(channel.layer_buffers(), completed_frame());
  const std::optional<kp::Camera> camera = host_camera(base(), camera_id_);
  world_ = view_world::find(base());
  heartbeats();
  if (camera && !screen_) channel.write_camera(*camera);

  std::vector<Received> received;
  while (received.size() < kMaxResultsPerFrame) {
    auto result = channel.receive();
    if (!result) {
      received.emplace_back(korvex::Err<kp::MessageError>{result.error()});
      continue;
    }
    if (!*result) break;
    received.emplace_back(std::move(**result));
  }
  uint32_t shown = channel.guest_pid();
  if (shown != guest_pid_) new_guest(shown);
  record(received);
  for (auto& r : received) handle_message(r);
  read_bulk();
  collision_feed(camera);

  Instant at = now();
  suspension(at);
  liveness(at);
  send_settings();
  update_layers();
  show_gpu_layer();
  show_cpu_layers();
  if (link_ == 1) {
    follow_pose();
    forward_input();
  }
  if (meshes_) meshes_->apply(now());
  world_ = {};
}

// ---- Pictures ----

godot::Texture2D* GuestView::get_screen_texture() const {
  if (const GpuLayer* layer = gpu_.layer()) return layer->host_color_texture.ptr();
  for (auto& layer : cpu_layers_)
    if (auto* texture = layer.texture()) return texture;
  return nullptr;
}

void GuestView::update_layers() {
  kp::Channel& channel = *channel_;
  const uint64_t seq = channel.layer_set_sequence();
  if (seq == layer_set_seq_) return;
  layer_set_seq_ = seq;
  auto set = channel.read_layer_set();
  if (!set) return;
  gpu_.retire(host_frame_);
  shown_frame_id_ = 0;
  if (auto* node = godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(layer_node_)))
    node->set_visible(false);
  std::optional<uint32_t> gpu_slot;
  for (uint32_t i = 0; i < kp::MAX_LAYERS && !gpu_slot; ++i)
    if (is_gpu_layer(set->value.layers[i])) gpu_slot = i;
  update_cpu_layer_set(cpu_layers_, set->value, base(), depth_scale_, game());
  if (!gpu_slot) return;
  if (auto error = gpu_.open(d3d_device_.get(), luid_, *gpu_slot, set->value.layers[*gpu_slot], layer_material_.ptr(),
                             game())) {
    set_status(texts::cant_show(game(), *error));
    ERR_PRINT(godot::String(texts::line(*error)));
  }
}

void GuestView::show_gpu_layer() {
  auto shown = gpu_.show(channel_->layer_buffers(), host_frame_, shown_frame_id_);
  if (!shown) return;
  shown_frame_id_ = shown->frame_id;
  shown_camera_id_ = shown->camera_id;
  ++frames_shown_;
  frame_rate_.shown(now());
  if (shown->camera_id != 0) {
    camera_lag_sum_ += camera_id_ > shown->camera_id ? camera_id_ - shown->camera_id : 0;
    ++camera_lag_count_;
  }
  auto* node = godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(layer_node_));
  if (node && !node->is_visible() && !screen_) node->set_visible(true);
  if (frames_shown_ == 1) set_status(texts::showing(game()));
}

uint64_t GuestView::completed_frame() const {
  if (host_fence_) return korvex_win::d3d12::fence_completed_value(host_fence_.get());
  // Without the engine's command queue a copy is surely done three frames on.
  return host_frame_ >= 3 ? host_frame_ - 3 : 0;
}

void GuestView::on_frame_post_draw() {
  // A failed signal only delays the release of guest buffers to a later one.
  if (d3d_queue_) (void)korvex_win::d3d12::signal_queue(d3d_queue_.get(), host_fence_.get(), host_frame_);
}

godot::Ref<godot::Image> GuestView::get_depth_image() const {
  const GpuLayer* layer = gpu_.layer();
  godot::RenderingDevice* device = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!layer || !device) return {};
  return godot::Image::create_from_data(int64_t(layer->copy_size.x), int64_t(layer->copy_size.y), false,
                                        godot::Image::FORMAT_RF, device->texture_get_data(layer->host_depth, 0));
}

void GuestView::show_cpu_layers() {
  const uint64_t before = frames_shown_;
  for (auto& layer : cpu_layers_) {
    if (!layer.update(channel_->layer_buffers())) continue;
    ++frames_shown_;
    if (screen_) layer.hide();
  }
  if (before == 0 && frames_shown_ > 0) set_status(texts::showing(game()));
}

void GuestView::read_bulk() {
  if (!bulk_) return;
  std::vector<Received> received;
  while (received.size() < kMaxResultsPerFrame) {
    auto result = bulk_->next();
    if (!result) {
      received.emplace_back(korvex::Err<kp::MessageError>{result.error()});
      continue;
    }
    if (!*result) break;
    received.emplace_back(std::move(**result));
  }
  bulk_messages_in_ += received.size();
  for (auto& r : received) handle_message(r);
}

void GuestView::heartbeats() {
  channel_->beat();
  (void)kp::HostDiscovery::instance().with_table([](kp::Discovery& table) { table.beat(); });
}

void GuestView::suspension(Instant at) {
  if (!suspend_at_ || at < *suspend_at_) return;
  suspend_at_.reset();
  uint32_t pid = channel_->guest_pid();
  if (auto error = korvex_host::platform_processes().suspend(pid)) {
    ERR_PRINT(godot::String(texts::couldnt_suspend(game(), *error)));
    return;
  }
  suspended_pid_ = pid;
}

void GuestView::liveness(Instant at) {
  kp::Liveness answer = channel_->guest_alive_at(at);
  uint8_t v = uint8_t(answer);
  if (v == 1) game_stopped_ = false;
  if (v == 2 && !game_stopped_ && (!alive_checked_at_ || at - *alive_checked_at_ >= kAliveCheckEvery)) {
    alive_checked_at_ = at;
    uint32_t pid = channel_->guest_pid();
    if (pid != 0 && !korvex_host::platform_processes().is_alive(pid)) {
      game_stopped_ = true;
      remove_sources();
      if (auto* node = godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(layer_node_)))
        node->set_visible(false);
      if (meshes_) meshes_->reset();
      for (auto& layer : cpu_layers_) layer.hide();
      set_status(texts::stopped(game()));
    }
  }
  if (v == link_) return;
  const uint8_t was = link_;
  link_ = v;
  // A guest that answers again after a stall is sent every chunk around it again.
  if (v == 1 && was == 2) chunk_window_.clear();
  if (v == 2 && !asleep_ && discovery_slot_) {
    uint32_t slot = *discovery_slot_;
    (void)kp::HostDiscovery::instance().with_table([&](kp::Discovery& table) { table.set_live(slot); });
  }
  if (v == 2)
    set_status(game_stopped_ ? texts::stopped(game()) : asleep_ ? texts::is_asleep(game()) : texts::not_responding(game()));
  else if (v == 0)
    set_status(texts::waiting_for(game()));
  else
    set_status(texts::connected_to(game(), channel_->guest_pid()));
}

void GuestView::send_settings() {
  if (settings_.is_empty() || link_ != 1 || guest_pid_ == 0 || guest_pid_ == settings_sent_pid_) return;
  settings_sent_pid_ = guest_pid_;
  (void)query(godot::String(settings_text(settings_)));
}

// ---- A new guest process ----

void GuestView::new_guest(uint32_t pid) {
  if (pid != 0 && !anticheat_.is_empty()) {
    korvex_core::manifest::AntiCheat rule;
    rule.name = godot::String(anticheat_.get("name", godot::Variant())).utf8();
    rule.off_mode = godot::String(anticheat_.get("off_mode", godot::Variant())).utf8();
    rule.processes = text_list(anticheat_.get("processes", godot::Variant()));
    rule.modules = text_list(anticheat_.get("modules", godot::Variant()));
    auto refusal = korvex_core::manifest::anticheat_refusal(rule, game(), korvex_host::platform_processes().running_names(),
                                                            korvex_host::platform_processes().module_names(pid));
    if (refusal) {
      WARN_PRINT(godot::String(*refusal));
      set_status(*refusal);
      refusal_ = Refusal{pid, *refusal};
      return;
    }
  }
  if (guest_pid_ != 0) korvex_win::mixer::release(guest_pid_);
  guest_pid_ = pid;
  korvex_win::mixer::set_sound(pid, mixer_level());
  bulk_.reset();
  camera_.orbit_clock.reset();
  // The previous process's meshes, textures and pending parts go.
  if (meshes_) meshes_->reset();
}

// ---- Guest messages ----

void GuestView::handle_message(const Received& received) {
  const std::string game_id = game();
  if (received) {
    const kp::Message& message = *received;
    if (auto* custom = message.get_if<kp::Custom>()) {
      std::string name = kp::names::read_fixed(custom->name);
      std::string data = kp::names::read_fixed(custom->data);
      auto found = custom_.find(name);
      if (found != custom_.end() && found->second == data) return;
      if (found == custom_.end() && custom_.size() >= kMaxCustomNames) {
        if (!custom_names_full_) WARN_PRINT(godot::String(texts::too_many_custom_names(game_id, kMaxCustomNames)));
        custom_names_full_ = true;
        return;
      }
      godot::UtilityFunctions::print(godot::String(fmt::format("[korvex] {}: {} {}", game_id, name, data)));
      custom_[name] = data;
      return;
    }
    if (auto* result = message.get_if<kp::ActionResult>()) {
      action_results_[result->request_id] = result->ok != 0;
      while (action_results_.size() > kMaxActionResults) action_results_.erase(action_results_.begin());
      return;
    }
    if (auto* reply = message.get_if<kp::QueryReply>()) {
      query_replies_[reply->request_id] = {reply->ok != 0, kp::text_from_bytes(reply->text)};
      while (query_replies_.size() > kMaxQueryReplies) query_replies_.erase(query_replies_.begin());
      return;
    }
    if (auto* stream = message.get_if<kp::BulkStream>()) {
      std::string name = kp::names::read_fixed(stream->name);
      auto reader = kp::BulkReader::open(name);
      if (!reader) {
        ERR_PRINT(godot::String(fmt::format("[korvex] {}: can't open {}: {}", game_id, name, reader.error().text())));
        return;
      }
      godot::UtilityFunctions::print(
          godot::String(fmt::format("[korvex] {}: bulk stream {} ({} MB)", game_id, name, stream->size / 1048576)));
      bulk_.reset();
      bulk_.emplace(std::move(*reader));
      return;
    }
    if (auto* chunk = message.get_if<kp::CollisionChunk>()) {
      switch (view_world::take_chunk(world_.hub, collision_source_.utf8(), *chunk)) {
        case view_world::ChunkIntake::stored:
          ++collision_chunks_in_;
          break;
        case view_world::ChunkIntake::wrong_size:
          if (collision_chunks_ignored_ == 0)
            WARN_PRINT(godot::String(texts::wrong_chunk_size(game_id, korvex_core::collision::kChunkSize, chunk->size)));
          ++collision_chunks_ignored_;
          break;
        case view_world::ChunkIntake::ignored:
          ++collision_chunks_ignored_;
          break;
      }
      return;
    }
    if (auto* part = message.get_if<kp::MeshPart>()) {
      mesh_layer_for().take_part(*part);
      return;
    }
    if (auto* texture = message.get_if<kp::MeshTexture>()) {
      mesh_layer_for().put_texture(*texture, now());
      return;
    }
    if (auto* lights = message.get_if<kp::MeshLights>()) {
      mesh_layer_for().take_lights(*lights);
      return;
    }
    if (message.get_if<kp::MeshClear>()) {
      mesh_layer_for().take_clear();
      return;
    }
    if (auto* list = message.get_if<kp::EntityList>()) {
      switch (view_world::take_entity_list(world_.registry, entities_source_.utf8(), entity_lists_, *list)) {
        case view_world::ListIntake::applied:
          ++entity_lists_in_;
          break;
        case view_world::ListIntake::partial:
          break;
        case view_world::ListIntake::ignored:
          ++entity_lists_ignored_;
          break;
      }
      return;
    }
  }
  godot::UtilityFunctions::print(godot::String(fmt::format("[korvex] message from {}: {}", game_id, message_result_text(received))));
}

MeshLayer& GuestView::mesh_layer_for() {
  if (!meshes_) meshes_.emplace(base());
  return *meshes_;
}

void GuestView::follow_pose() {
  if (!meshes_) return;
  auto pose = channel_->read_pose();
  if (!pose) return;
  const kp::Vec3& at = pose->value.transform.position;
  meshes_->follow_pose(godot::Vector3(at.x, at.y, at.z));
}

void GuestView::remove_sources() {
  // Outside a frame the nodes are looked up here; teardown runs while the view
  // is still in the tree.
  const view_world::WorldNodes nodes = world_.hub || world_.registry ? world_ : view_world::find(base());
  const std::string entities = entities_source_.utf8();
  size_t removed = view_world::remove_sources(nodes, entities, collision_source_.utf8(), collision_consumer_.utf8());
  if (removed > 0) godot::UtilityFunctions::print(godot::String(texts::removed_entities(game(), removed)));
  entity_lists_.clear();
  chunk_window_.clear();
}

// The collision around the guest's character goes to the guest.
void GuestView::collision_feed(const std::optional<kp::Camera>& camera) {
  if (channel_->guest_alive() != kp::Liveness::Alive || collision_consumer_.is_empty() || !world_.hub) return;
  const uint32_t pid = channel_->guest_pid();
  if (pid != chunk_window_pid_) {
    chunk_window_pid_ = pid;
    chunk_window_.clear();
  }
  // The character's position from the Pose; without one, where the host
  // camera stands; without either the feed waits.
  kp::Vec3 position;
  if (auto pose = channel_->read_pose())
    position = pose->value.transform.position;
  else if (camera)
    position = {camera->camera[12], camera->camera[13], camera->camera[14]};
  else
    return;
  collision_chunks_out_ +=
      view_world::feed(world_.hub, collision_consumer_.utf8(), collision_rule_, position, chunk_window_, *channel_);
}

// ---- Registration ----

namespace {

void bind(godot::ClassBuilder& b) {
  using V = GuestView;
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

  b.signal("status_changed", {{"status", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord guest_view_class() {
  return {"KorvexGuestView", "Node3D", GDEXTENSION_INITIALIZATION_SCENE, false,
          &godot::make_instance<GuestView, godot::Node3D>,
          {{"_ready", kHashReady, &godot::virtual_handler<&GuestView::ready>},
           {"_process", kHashProcess, &godot::virtual_handler<&GuestView::process>},
           {"_unhandled_input", kHashUnhandledInput, &godot::virtual_handler<&GuestView::unhandled_input>},
           {"_exit_tree", kHashExitTree, &godot::virtual_handler<&GuestView::exit_tree>}},
          &bind, {}, false};
}

}  // namespace korvex_godot
