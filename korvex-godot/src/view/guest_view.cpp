// KorvexGuestView's engine side: readiness (renderer, link, layer node), the
// frame that drives the link and then the pictures, input and meshes, the
// script methods over the link, what the link hands over as engine objects,
// and the notices its calls raised (lines, status, the guest's entities),
// told after them. The class's registration is guest_view_class.cpp's.
#include "guest_view.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "composite_shader.hpp"
#include "engine_gpu.hpp"
#include "godot/engine.hpp"
#include "godot/viewport.hpp"
#include "guest_link_input.hpp"
#include "korvex/base/overloaded.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
using korvex_host::ChunkIntake;
using korvex_host::LineKind;
using korvex_host::ListIntake;

namespace {

// Both requests write their text through this: a spawn's kind and an action's name go out as UTF-8
// in a fixed field, which starts value-initialised.
kp::FixedText64 fixed64(const godot::String& text) {
  kp::FixedText64 field{};
  kp::names::write_fixed(field, text.utf8());
  return field;
}
}  // namespace

// The link is given its game here already, so it has one even when the `game_id` property is never
// set; each later change goes through set_game_id.
GuestView::GuestView(godot::Node3D* base) : Extends(base) { link_.set_game_id(game()); }

void GuestView::set_game_id(const godot::String& v) {
  // Stored before game() is asked, as the link gets what game() makes of the property, not `v`
  // itself.
  game_id_ = v;
  link_.set_game_id(game());
}

// ---- Script methods ----

godot::String GuestView::get_link_state() const {
  // The name depends on four facts. The last, whether a picture was ever shown, stays true once it
  // is: neither hiding nor dropping the pictures sets their count back.
  return godot::String(std::string(
      korvex_host::link_state_name(link_.state(), link_.asleep(), link_.game_stopped(), pictures_.frames_shown() > 0)));
}

// Before the guest has written a pose this answers the identity, the same as for an unturned guest
// at the origin. A script can tell the two apart by `pose_id` in get_stats, which is 0 without a
// pose.
godot::Transform3D GuestView::get_guest_pose() const {
  auto pose = link_.read_pose();
  if (!pose) return godot::Transform3D();
  const kp::Transform& t = pose->transform;
  godot::Basis basis = pose_basis(godot::Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w),
                                  godot::Vector3(t.scale.x, t.scale.y, t.scale.z));
  return godot::Transform3D(basis, godot::Vector3(t.position.x, t.position.y, t.position.z));
}

GuestView::BenchFigures GuestView::bench_figures() const {
  // Asked as if the link were closed: that only blanks the fence flag and the GPU's finished
  // frame, which aren't among these figures, and spares the query of the fence.
  const GuestPictures::Stats pictures = pictures_.stats(false);
  return {camera_id_,
          pictures.shown_camera_id,
          pictures.frames_shown,
          pictures.frames_shown + pictures.cpu_layer_frames,
          pictures.camera_lag_sum,
          pictures.camera_lag_count,
          link_.guest_pid()};
}

godot::Dictionary GuestView::get_stats() const {
  using namespace godot::literals;
  const korvex_host::LinkStats link = link_.stats();
  // With the link closed, `gpu_fence` is false and `gpu_done_frame` 0. With it open but no fence,
  // the finished frame is taken as three behind: host frame 120 gives 117, and frames before the
  // third give 0.
  const GuestPictures::Stats pictures = pictures_.stats(link_.is_open());
  godot::Dictionary d;
  d["frames_shown"_key] = int64_t(pictures.frames_shown);
  d["shown_frame_id"_key] = int64_t(pictures.shown_frame_id);
  d["camera_id"_key] = int64_t(camera_id_);
  d["shown_camera_id"_key] = int64_t(pictures.shown_camera_id);
  auto pose = link_.read_pose();
  d["pose_id"_key] = pose ? int64_t(pose->pose_id) : int64_t(0);
  d["guest_fps"_key] = pictures.guest_fps;
  // The mean over the GPU layer's pictures that named a camera. A picture drawn with camera 118
  // when 120 was the newest counts 2; lags of 1, 2 and 3 give 2.0. It is 0 while no such picture
  // was shown.
  d["camera_lag_frames"_key] = pictures.camera_lag_frames;
  d["gpu_fence"_key] = pictures.gpu_fence;
  d["buffers_held"_key] = int64_t(pictures.buffers_held);
  d["collision_chunks_in"_key] = int64_t(link.collision_chunks_in);
  d["collision_chunks_out"_key] = int64_t(link.collision_chunks_out);
  d["collision_chunks_ignored"_key] = int64_t(link.collision_chunks_ignored);
  d["entity_lists_in"_key] = int64_t(link.entity_lists_in);
  d["entity_lists_ignored"_key] = int64_t(link.entity_lists_ignored);
  d["bulk_messages_in"_key] = int64_t(link.bulk_messages_in);
  d["bulk_dropped"_key] = int64_t(link.bulk_dropped);
  d["cpu_layer_frames"_key] = int64_t(pictures.cpu_layer_frames);
  d["raw_inputs_sent"_key] = int64_t(input_.raw_inputs_sent);
  d["game_stopped"_key] = link_.game_stopped();
  godot::Dictionary custom;
  for (auto& [name, data] : link_.custom_events()) custom[godot::String(name)] = godot::String(data);
  d["custom"_key] = custom;
  d["host_frame"_key] = int64_t(pictures.host_frame);
  d["gpu_done_frame"_key] = int64_t(pictures.gpu_done_frame);
  return d;
}

// Answers 0 when the link allows no request now, otherwise what send_request returns for the id. A
// basis that yields no rotation throws before anything is sent.
int64_t GuestView::request_spawn(const godot::String& kind, const godot::Transform3D& at) {
  if (!link_.request_allowed()) return 0;
  const uint64_t id = link_.next_request_id();
  auto rotation = rotation_of(at.basis);
  if (!rotation) throw std::invalid_argument(std::string(texts::SPAWN_BAD_TRANSFORM));
  kp::Spawn spawn;
  spawn.request_id = id;
  spawn.transform.position = {at.origin.x, at.origin.y, at.origin.z};
  spawn.transform.rotation = {rotation->x, rotation->y, rotation->z, rotation->w};
  // Only the position and rotation of `at` reach the guest; a scale in its basis is left behind
  // here.
  spawn.transform.scale = {1, 1, 1};
  spawn.kind = fixed64(kind);
  return link_.send_request(id, spawn);
}

int64_t GuestView::request_action(int64_t entity, const godot::String& action, const godot::PackedFloat32Array& args) {
  if (!link_.request_allowed()) return 0;
  const uint64_t id = link_.next_request_id();
  kp::Action message;
  message.request_id = id;
  // Script integers are signed, so an id from the upper half of the range arrives negative; the
  // cast restores it, as -1 becomes the largest 64-bit value.
  message.entity = uint64_t(entity);
  message.action = fixed64(action);
  // Copies as many values as both sides have. Two given arguments fill only the first two places
  // and leave the rest at the message's defaults; arguments past the field's size are dropped.
  for (int64_t i = 0; i < args.size() && size_t(i) < message.args.size(); ++i) message.args[size_t(i)] = args[i];
  return link_.send_request(id, message);
}

void GuestView::place_at(const godot::Transform3D& at) {
  // The namespace is spelled out because this method's own name hides the free function, and a
  // bare call would look for the member.
  if (!korvex_godot::place_at(camera_, at)) throw std::invalid_argument(std::string(texts::PLACE_AT_NOT_FINITE));
}

// An empty dictionary means there is no reply to hand over for this id. A reply that failed still
// has its keys, with `ok` false, so scripts should check for emptiness first.
godot::Dictionary GuestView::get_query_reply(int64_t id) {
  using namespace godot::literals;
  godot::Dictionary d;
  auto reply = link_.take_query_reply(uint64_t(id));
  if (!reply) return d;
  d["ok"_key] = reply->ok;
  d["text"_key] = godot::String(reply->text);
  return d;
}

godot::String GuestView::record_link(const godot::String& path) {
  // res:// and user:// name the engine's folders, as everywhere in the engine.
  const godot::String file = godot::ProjectSettings::get_singleton()->globalize_path(path);
  // The error's text is the method's answer, so an empty string tells the script that recording
  // was set up.
  if (auto error = link_.record_to(file.utf8())) return godot::String(*error);
  return godot::String();
}

godot::Dictionary GuestView::get_view() const {
  auto view = link_.read_view();
  return view ? view_dictionary(*view) : godot::Dictionary();
}

// The mesh layer exists only once the guest has sent something about meshes; until then the list
// is empty and the stats below come from MeshLayer::empty_stats.
godot::Array GuestView::get_mesh_list() const { return meshes_ ? meshes_->mesh_list() : godot::Array(); }

godot::Dictionary GuestView::get_mesh_stats() const { return meshes_ ? meshes_->stats() : MeshLayer::empty_stats(); }

godot::Dictionary GuestView::get_sound() const {
  using namespace godot::literals;
  const korvex_platform::SoundLevel level = link_.mixer_level();
  godot::Dictionary d;
  d["volume"_key] = double(level.volume);
  d["left"_key] = double(level.left);
  d["right"_key] = double(level.right);
  d["muted"_key] = level.muted;
  d["sessions"_key] = int64_t(link_.sound_sessions());
  return d;
}

// ---- Readiness and teardown ----

void GuestView::ready() {
  std::vector<std::string> refused;
  collision_rule_ = collision_rule_from(collision_filter_, refused);
  say_left_out("collision_filter", refused);
  link_.set_chunk_window(view_world::window_for(collision_wait_for_.utf8()));
  // start fills this in only after its last error return, so a non-null layer means that the link
  // is open and the pictures have their device.
  godot::Node* layer = nullptr;
  if (auto error = start(layer)) {
    link_.set_status(texts::error_status(*error));
    say(LineKind::error, texts::line(*error));
  }
  // The layer node joins the view once the view is ready for the game's scripts.
  if (layer && !godot::call_out(base(), [&] { base()->add_child(layer); })) return;
  // Tells what readiness itself raised, such as refused filter entries or the start error. It
  // isn't reached when adding the layer ran a script that freed the view.
  tell();
}

// Works from what can be refused to what must be undone: renderer and driver are checked first,
// then the link opens, then the shader loads. Past the shader nothing returns an error, so the
// nodes and the signal connection need no undoing here.
std::optional<std::string> GuestView::start(godot::Node*& layer) {
  auto* server = godot::RenderingServer::get_singleton();
  godot::RenderingDevice* device = server->get_rendering_device();
  if (!device) return std::string(texts::NO_RENDERING_DEVICE);
  godot::String driver = server->get_current_rendering_driver_name();
  if (driver.utf8() != engine_gpu::picture_driver())
    return texts::wrong_driver(engine_gpu::picture_renderer(), driver.utf8());
  auto taken = engine_gpu::take_device(*device);
  if (!taken) return taken.error();
  engine_gpu::Device gpu = std::move(*taken);
  // A missing queue doesn't stop the start. Buffers are then released by counting frames instead
  // of by the fence.
  if (!gpu.queue) say(LineKind::warning, std::string(texts::NO_QUEUE));
  // Copied out because `gpu` is moved into the pictures further down.
  const korvex_platform::d3d12::Luid luid = gpu.luid;

  if (auto error = link_.open(luid.low, luid.high)) return error;

  auto shader = load_composite_shader();
  if (!shader) {
    // The link is already open at this point, so a shader that fails to load has to take it back
    // before the error is returned.
    link_.withdraw();
    return shader.error();
  }
  godot::Ref<godot::ShaderMaterial> material = godot::Ref<godot::ShaderMaterial>::make();
  material->set_shader(shader.value());
  material->set_shader_parameter("depth_scale", double(depth_scale_));
  auto* quad = new godot::QuadMesh;
  quad->set_size(godot::Vector2(2, 2));
  auto* node = new godot::MeshInstance3D;
  node->set_name("GuestLayer");
  node->set_mesh(godot::Ref<godot::Mesh>(quad));
  node->set_material_override(godot::Ref<godot::Material>(material.ptr()));
  // Grows the node's bounds for culling, so the engine doesn't skip the small quad when its own
  // place in the scene is out of the camera's sight.
  node->set_extra_cull_margin(16384.0f);
  node->set_cast_shadows_setting(godot::GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  // Hidden until there is something to show: the first GPU picture asks for the node to be
  // visible, and show_as_wanted carries that out.
  node->set_visible(false);
  layer = node;

  server->connect("frame_post_draw", godot::Callable(base(), "on_frame_post_draw"));
  // Remembered so that exit_tree disconnects only what start connected; a start that failed
  // earlier leaves it unset.
  post_draw_connected_ = true;
  link_.log().print(fmt::format("[korvex] waiting for `{}` on channel {} (GPU LUID {}, {})", game(),
                                link_.channel_name(), korvex_platform::d3d12::luid_text(luid),
                                gpu.queue ? "GPU fence release" : "frame-count release"));
  // The node goes in as an instance id rather than a pointer, so the pictures can look up whether
  // it still exists before they touch it. `gpu` is empty after this, which is why the log line
  // above reads its queue first.
  pictures_.adopt(std::move(gpu), node->get_instance_id(), material);
  link_.wait_for_guest();
  return std::nullopt;
}

void GuestView::exit_tree() {
  // Counted before anything else, so a frame() interrupted by a script that took the view out sees
  // the change and ends once control returns to it.
  ++exits_;
  // The link closes before the pictures are dropped, and the drop hands no buffer back to the
  // guest.
  link_.close();
  if (post_draw_connected_) {
    auto* server = godot::RenderingServer::get_singleton();
    godot::Callable callable(base(), "on_frame_post_draw");
    if (server->is_connected("frame_post_draw", callable)) server->disconnect("frame_post_draw", callable);
    post_draw_connected_ = false;
  }
  // False means a script freed the view while a layer's node was leaving; members, the notices
  // among them, are then gone and must not be read.
  if (!pictures_.drop(base())) return;
  tell();
}

// ---- The frame ----

void GuestView::process(double) {
  prune_deferred_releases();
  // A closed or refused link skips only the frame. Nodes still waiting to be hidden and notices
  // still waiting to be told are dealt with below either way.
  if (link_.is_open() && !link_.refused() && !frame()) return;
  if (!pictures_.show_as_wanted(base(), screen_)) return;
  tell();
}

bool GuestView::frame() {
  // Each step may run the game's scripts: the frame ends where one freed the
  // view (false) or took it out of the tree (true: its leaving said it all).
  const uint64_t exits = exits_;
  bool lives = true;
  // Records whether the view lives and answers whether the frame goes on. The order matters: when
  // the step answered false, `exits_` went with the view, and the short circuit keeps it from
  // being read. A view that merely left the tree gives lives true but an answer of false.
  const auto goes_on = [&](bool step_lived) { return (lives = step_lived) && exits_ == exits; };
  if (!goes_on(pictures_.begin_frame(link_, base()))) return lives;
  const std::optional<kp::Camera> camera = host_camera(base(), camera_id_);
  // Looked up for the link's frame alone and cleared after it, as scripts run by later steps may
  // free these nodes. The collision and entity handlers below read `world_`, and remove_sources
  // looks the nodes up itself when it is empty.
  world_ = view_world::find(base());
  link_.frame(camera, !screen_);
  world_ = {};
  if (!goes_on(pictures_.show(link_, base(), depth_scale_, screen_, camera_id_))) return lives;
  // Both steps need a connected guest, and the input step runs only if following the pose left the
  // view alive and in the tree.
  if (link_.connected() && !(goes_on(follow_pose()) && goes_on(forward_input()))) return lives;
  return !meshes_ || apply_meshes([&] { return exits_ == exits; });
}

bool GuestView::apply_meshes(const std::function<bool()>& goes_on) {
  if (!meshes_->apply(base(), now(), goes_on)) return false;
  // The warning is given once, however many meshes are refused afterwards. `goes_on` is asked
  // first, since applying meshes may have run a script that took the view out of the tree.
  if (!goes_on() || said_meshes_refused_ || meshes_->meshes_refused() == 0) return true;
  said_meshes_refused_ = true;
  link_.log().warning(korvex_host::LineTopic::warning,
                      texts::too_many_meshes(game(), meshes_->limits().meshes, meshes_->limits().vertices));
  return true;
}

void GuestView::unhandled_input(godot::InputEvent* event) {
  if (!camera_.possessing || !link_.connected()) return;
  // Only an event that the camera or input step used is marked handled; others travel on to the
  // rest of the game.
  if (!handle_input_event(input_, camera_, event)) return;
  if (godot::Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
}

bool GuestView::forward_input() {
  GuestLinkInput link(link_);
  EyeScene scene{base(), now(), [this](const std::string& line) { link_.log().print(line); },
                 [this] { return possess_ && !screen_input_; }};
  return korvex_godot::forward_input(input_, camera_, {possess_, screen_input_}, link, scene, link_.request_counter());
}

bool GuestView::follow_pose() {
  // True here means that the view still lives, not that anything moved: no mesh layer and no pose
  // are both ordinary cases, and false would end the frame as if the view had been freed.
  if (!meshes_) return true;
  auto pose = link_.read_pose();
  if (!pose) return true;
  const kp::Vec3& at = pose->transform.position;
  return meshes_->follow_pose(base(), godot::Vector3(at.x, at.y, at.z));
}

// ---- What the link hands over ----

void GuestView::line(LineKind kind, const std::string& text) { say(kind, text); }

// Only queued: the signal's handlers are game scripts, which must not run inside the link's call.
// tell emits it afterwards.
void GuestView::status_changed(const std::string& status) { notices_.emplace_back(StatusNotice{status}); }

std::optional<korvex_core::manifest::AntiCheat> GuestView::anticheat() {
  std::vector<std::string> refused;
  std::optional<korvex_core::manifest::AntiCheat> rule = anticheat_rule_from(anticheat_, refused);
  say_left_out("anticheat", refused);
  return rule;
}

std::optional<std::string> GuestView::settings() {
  // No settings at all is answered as nothing, distinct from a text made of settings of which some
  // were refused.
  if (settings_.is_empty()) return std::nullopt;
  std::vector<std::string> refused;
  std::string text = settings_text(settings_, refused);
  say_left_out("settings", refused);
  return text;
}

void GuestView::say_left_out(std::string_view property, const std::vector<std::string>& refusals) {
  for (const std::string& refusal : refusals) say(LineKind::error, texts::left_out(game(), property, refusal));
}

void GuestView::guest_changed() {
  camera_.orbit_clock.reset();
  // The previous process's meshes, textures and pending parts go.
  if (meshes_) meshes_->reset();
}

void GuestView::guest_stopped() {
  // Only notes that the nodes are to be hidden; process does it through show_as_wanted, once the
  // link's calls are over.
  pictures_.hide();
  if (meshes_) meshes_->reset();
}

bool GuestView::takes_collision() { return view_world::takes_chunks(world_.hub, collision_source_.utf8()); }

ChunkIntake GuestView::collision_chunk(const kp::CollisionChunk& chunk) {
  return view_world::take_chunk(world_.hub, collision_source_.utf8(), chunk);
}

// Hands the part to the assembler and, once a list is complete and accepted, queues it. The
// registry's store isn't changed here but when tell reaches the notice, so its signals follow the
// change directly.
ListIntake GuestView::entity_list(const kp::EntityList& list, korvex_core::entity::EntityListAssembler& assembler) {
  const std::string source = entities_source_.utf8();
  std::vector<korvex_core::entity::EntityReport> whole;
  const ListIntake intake = view_world::take_entity_list(world_.registry, source, assembler, list, whole);
  if (intake == ListIntake::applied)
    notices_.emplace_back(ListNotice{world_.registry->instance_id(), source, std::move(whole)});
  return intake;
}

bool GuestView::feeds_collision() { return !collision_consumer_.is_empty() && world_.hub; }

uint64_t GuestView::feed_collision(korvex_core::Vec3 position, korvex_core::collision::ChunkWindow& window,
                                   korvex_host::GuestLink& link) {
  return view_world::feed(world_.hub, collision_consumer_.utf8(), collision_rule_, position, window, link);
}

void GuestView::remove_sources() {
  // Outside a frame the nodes are looked up here; teardown runs while the view
  // is still in the tree.
  const view_world::WorldNodes nodes = world_.hub || world_.registry ? world_ : view_world::find(base());
  const std::string source = entities_source_.utf8();
  // A list the guest completed before it left is never taken.
  std::erase_if(notices_, [&](const Notice& notice) {
    // Only this view's own completed lists are withdrawn; waiting lines and status changes are
    // still told.
    const auto* list = std::get_if<ListNotice>(&notice);
    return list && list->source == source;
  });
  std::vector<uint64_t> removed =
      view_world::remove_sources(nodes, source, collision_source_.utf8(), collision_consumer_.utf8());
  // Also guards the registry's use below: removed entities can only have come from a registry that
  // was found.
  if (removed.empty()) return;
  link_.log().print(texts::removed_entities(game(), removed.size()));
  // Nothing appeared, so the first list is empty and the removed ids are the ones gone.
  notices_.emplace_back(EntityNotice{nodes.registry->instance_id(), source, {{}, std::move(removed)}});
}

MeshLayer& GuestView::mesh_layer_for() {
  if (!meshes_) meshes_.emplace(base());
  return *meshes_;
}

// ---- The notices ----

bool GuestView::tell(std::vector<Notice> notices) {
  // Has the registry of the id, while it exists and is free, signal what the
  // changes it is given made, held as when it changed; the registry's
  // handlers may free the view as well as the registry.
  const auto signal_changes = [&](godot::ObjectID id, const std::string& source, auto&& change) {
    // Looked up by id because the registry may have been freed since the notice was queued. That
    // drops this notice alone: true lets the rest be told.
    KorvexEntityRegistry* registry = as_entity_registry(godot::ObjectDB::get_instance(id));
    if (!registry) return true;
    auto hold = godot::HoldGuard::take(registry, true);
    if (!hold) return true;
    // The change comes before the signal, so handlers find the store already up to date. For a
    // completed list it is applied here; for removed entities the store changed earlier, and the
    // noted result is merely passed on.
    const korvex_core::entity::ApplyResult changes = change(*registry);
    return call_out([&] { (void)registry->emit_entity_changes(source, changes.appeared, changes.gone); });
  };
  const korvex_base::Overloaded tell_one{
      [&](const LineNotice& n) { return print_line(n.kind, n.text); },
      [&](const StatusNotice& n) { return emit_signal("status_changed", godot::String(n.status)); },
      [&](const ListNotice& n) {
        return signal_changes(n.registry, n.source, [&](KorvexEntityRegistry& registry) {
          return registry.store().apply_list(n.source, n.entities);
        });
      },
      [&](const EntityNotice& n) {
        return signal_changes(n.registry, n.source, [&](KorvexEntityRegistry&) { return n.changes; });
      },
  };
  // Walks the call's own list, so notices raised by a handler don't disturb the loop. It stops at
  // the first false, because the visitor uses the view, which is then gone.
  for (const auto& notice : notices)
    if (!std::visit(tell_one, notice)) return false;
  return true;
}

// Answers whether the view still lives after the output, as tell expects of every kind of notice.
bool GuestView::print_line(LineKind kind, const std::string& text) {
  switch (kind) {
    case LineKind::warning: return print_warning(godot::String(text));
    case LineKind::error: return print_error(godot::String(text));
    case LineKind::print: break;
  }
  return print(godot::String(text));
}

// Prints through the engine directly and uses nothing but its argument, so it needs no living
// view. Status and entity notices are passed over, as they would have to be signalled.
void GuestView::say_lines(const std::vector<Notice>& notices) {
  for (const Notice& notice : notices) {
    const auto* line = std::get_if<LineNotice>(&notice);
    if (!line) continue;
    switch (line->kind) {
      case LineKind::print: godot::UtilityFunctions::print(godot::String(line->text)); break;
      case LineKind::warning: WARN_PRINT(godot::String(line->text)); break;
      case LineKind::error: ERR_PRINT(godot::String(line->text)); break;
    }
  }
}

void GuestView::mesh_part(const kp::MeshPart& part) { mesh_layer_for().take_part(part); }
void GuestView::mesh_texture(const kp::MeshTexture& texture) { mesh_layer_for().put_texture(texture, now()); }
void GuestView::mesh_lights(const kp::MeshLights& lights) { mesh_layer_for().take_lights(lights); }
// Even a clear makes the layer when it is the guest's first mesh message, after which the mesh
// list and stats come from the layer itself.
void GuestView::mesh_clear() { mesh_layer_for().take_clear(); }

}  // namespace korvex_godot
