// The showcase's stage: the engine stand-in with the extension loaded, a
// guest view beside a collision hub and an entity registry in its scene,
// stepped frame by frame, and the view's pictures read back.
#include "korvex/showcase/stage.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "godot/resource.hpp"
#include "godot/viewport.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_showcase {
namespace {

// Slept on top of the frame's own work, so paced frames come at most about 62 times a second (1000
// / 16 = 62.5).
constexpr auto FRAME_PAUSE = std::chrono::milliseconds(16);
constexpr const char* VIEW_CLASS = "KorvexGuestView";
constexpr const char* REGISTRY_CLASS = "KorvexEntityRegistry";
constexpr const char* HUB_CLASS = "KorvexCollisionHub";
// The host scene's own entity beside the view.
constexpr const char* SCENE_PROP = "Crate";
constexpr const char* PRINT_PREFIX = "[showcase] ";
constexpr const char* ENTRY_SYMBOL = "korvex_godot_init";
// The shader the view composes a picture with; the engine stand-in only loads it.
constexpr const char* COMPOSITE_SHADER = "shader_type spatial;\n";
// The nodes that carry a picture's depth: the GPU layer, the CPU layer 0.
constexpr const char* DEPTH_NODES[] = {"GuestLayer", "GuestDepthLayer0"};

// could_not("load a.so", "no such file") gives "could not load a.so: no such file".
std::string could_not(const std::string& what, const std::string& why) { return "could not " + what + ": " + why; }

// The bytes of a texture the view shows, whichever kind it is.
std::optional<std::vector<std::uint8_t>> texture_bytes(godot::Object* texture) {
  if (auto* image_texture = godot::Object_cast<godot::ImageTexture>(texture)) {
    godot::Ref<godot::Image> image = image_texture->get_image();
    if (image.is_null()) return std::nullopt;
    return image->data;
  }
  // This kind refers to a texture on the rendering device, so the bytes are fetched from there;
  // without a device there is nothing to read.
  if (auto* rd_texture = godot::Object_cast<godot::Texture2DRD>(texture)) {
    godot::RenderingDevice* device = godot::RenderingServer::get_singleton()->get_rendering_device();
    if (!device) return std::nullopt;
    return device->texture_get_data(rd_texture->get_texture_rd_rid(), 0).data;
  }
  // Any other kind of object ends here. picture_of takes that as no picture, depth_of as a reason
  // to try its next node.
  return std::nullopt;
}

// Copies instead of casting the pointer, which keeps clear of alignment and aliasing rules. Bytes
// beyond the last whole float are dropped: 10 bytes give 2 floats. The callers check the exact
// size first.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The picture's depth: the view's depth image of a GPU layer, else the depth
// texture of the first layer node that has one (a CPU layer with depth).
std::vector<float> depth_of(godot::Node* view, std::size_t pixels) {
  godot::Ref<godot::Image> image = godot::Object_cast<godot::Image>(view->call("get_depth_image"));
  // The depth has to fit the colour picture exactly, one float a pixel: 640x360 is 230400 pixels,
  // so 921600 bytes. An image of another size is passed over and the layer nodes are tried.
  if (image.is_valid() && image->data.size() == pixels * sizeof(float)) return floats_of(image->data);
  for (const char* name : DEPTH_NODES) {
    // The two false arguments limit the search to direct children and include nodes without an
    // owner, as nodes created from code usually are.
    auto* node = godot::Object_cast<godot::MeshInstance3D>(view->find_child(godot::String(name), false, false));
    if (!node) continue;
    auto* material = godot::Object_cast<godot::ShaderMaterial>(node->get_material_override().ptr());
    if (!material) continue;
    auto bytes = texture_bytes(material->get_shader_parameter("depth_tex"));
    if (bytes && bytes->size() == pixels * sizeof(float)) return floats_of(*bytes);
  }
  // Empty stands for "no depth", which picture_of passes on without failing the picture.
  return {};
}

// A KorvexLua node over the entity registry, running the addons; what the
// addons ask for is printed.
void add_addons(godot::SceneTree& tree, godot::Node* registry, const StageOptions& options) {
  auto* lua = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate("KorvexLua"));
  // Addons are optional to the stage: without the class it opens anyway and no addon runs.
  if (!lua) return;
  // Folder and registry are set before add_child below, so the node has both when it enters the
  // tree.
  lua->set("addons_dir", godot::String(options.addons.string()));
  lua->set("entity_registry", godot::Variant(static_cast<godot::Object*>(registry)));
  lua->connect(
      "prop_spawn_requested",
      godot::Callable::from_function(
          [](const std::vector<godot::Variant>& a) {
            // Reads three arguments, so the signal has to carry at least that many. The request is
            // reported and no prop is made.
            godot::engine_print(godot::String(std::string(PRINT_PREFIX) + "prop " + a[0].stringify().utf8() + " (" +
                                              a[1].stringify().utf8() + ") requested at " + a[2].stringify().utf8()));
            return godot::Variant();
          },
          1));
  lua->connect("toast_requested",
               godot::Callable::from_function(
                   [](const std::vector<godot::Variant>& a) {
                     godot::engine_print(godot::String(std::string(PRINT_PREFIX) + "toast from " +
                                                       a[0].stringify().utf8() + ": " + a[1].stringify().utf8()));
                     return godot::Variant();
                   },
                   2));
  tree.get_root()->add_child(lua);
}

}  // namespace

// Prepares the project folder and the engine settings, loads the extension, then builds the scene
// from its classes. From the point where the Stage exists, its unique_ptr owns what was opened, so
// a failure on the way out runs ~Stage on the half-built stage.
korvex::Result<std::unique_ptr<Stage>, std::string> Stage::open(const StageOptions& options) {
  std::error_code error;
  // Makes the project folder along with its subfolder; folders that already exist are no error.
  std::filesystem::create_directories(options.project / "shaders", error);
  if (error) return korvex::Err(could_not("make " + options.project.string(), error.message()));
  std::filesystem::create_directories(options.project / "user", error);
  if (error) return korvex::Err(could_not("make " + (options.project / "user").string(), error.message()));
  {
    // The inner block closes the stream, so the file is complete before the resource loader is
    // pointed at the folder. A file that could not be opened shows up in the same stream check as
    // a failed write.
    std::ofstream shader(options.project / "shaders" / "composite_layer.gdshader", std::ios::trunc);
    shader << COMPOSITE_SHADER;
    if (!shader) return korvex::Err(could_not("write the project's shader", korvex_base::system::errno_text(errno)));
  }
  // This folder, the environment variable and the renderer set below belong to the whole process,
  // so opening another stage replaces them for one already open. They are set before the extension
  // initializes, so it starts with them in place.
  godot::ResourceLoader::get_singleton()->set_project_folder(godot::String(options.project.string()));
  // The view's user data stays inside the project folder.
  setenv("LOCALAPPDATA", (options.project / "user").string().c_str(), 1);
  godot::RenderingServer::get_singleton()->standin_set_renderer("d3d12", true);

  std::unique_ptr<Stage> stage(new Stage);
  stage->library_ = std::make_unique<godot::GDExtension>();
  // open answers with an error text; an empty string means the library loaded.
  godot::String opened = stage->library_->open(godot::String(options.library), ENTRY_SYMBOL);
  if (!opened.utf8().empty()) return korvex::Err(could_not("load " + options.library, opened.utf8()));
  // Initializing lets the extension register its classes, so it has to come before the instantiate
  // calls below.
  stage->library_->initialize();
  stage->tree_ = std::make_unique<godot::SceneTree>();
  // Without an entities source there is no registry: entity_sources() stays empty and the addons
  // are not started either.
  if (!options.entities_source.empty()) {
    auto* registry = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate(REGISTRY_CLASS));
    if (!registry)
      return korvex::Err(could_not(std::string("make a ") + REGISTRY_CLASS, "the extension has no such class"));
    auto* prop = godot::Object_cast<godot::Node3D>(godot::ClassDB::instantiate("RigidBody3D"));
    prop->set_name(SCENE_PROP);
    prop->set_position(godot::Vector3(2, 0, -4));
    // The prop goes in ahead of the registry, so it is already in the scene when the registry
    // enters.
    stage->tree_->get_root()->add_child(prop);
    stage->tree_->get_root()->add_child(registry);
    // registry_, hub_ and view_ are plain pointers to nodes under the tree's root, so they must
    // not be used once the tree is gone.
    stage->registry_ = registry;
  }
  if (!options.collision_source.empty()) {
    auto* hub = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate(HUB_CLASS));
    if (!hub) return korvex::Err(could_not(std::string("make a ") + HUB_CLASS, "the extension has no such class"));
    stage->tree_->get_root()->add_child(hub);
    stage->hub_ = hub;
  }
  stage->game_id_ = options.game_id;
  // An empty game id gives a stage without a view, and without addons. The view's accessors then
  // answer with neutral values, such as an empty status or 0 frames shown.
  if (options.game_id.empty()) return korvex::Ok(std::move(stage));
  auto* view = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate(VIEW_CLASS));
  if (!view) return korvex::Err(could_not(std::string("make a ") + VIEW_CLASS, "the extension has no such class"));
  // The id and the source names are set before add_child, so the view knows them when it enters
  // the tree.
  view->set("game_id", godot::String(options.game_id));
  if (!options.entities_source.empty()) view->set("entities_source", godot::String(options.entities_source));
  if (!options.collision_source.empty()) view->set("collision_source", godot::String(options.collision_source));
  stage->tree_->get_root()->add_child(view);
  // After the view, so the addons see in a frame what the view handed the registry in it.
  if (!options.addons.empty() && stage->registry_) add_addons(*stage->tree_, stage->registry_, options);
  stage->view_ = view;
  return korvex::Ok(std::move(stage));
}

// The order matters: the view and the tree hold objects whose code lives in the extension, so the
// library is closed last. Closing it earlier would leave their destructors without code to run.
Stage::~Stage() {
  leave();
  tree_.reset();
  if (library_) library_->close();
}

void Stage::frame(double delta) {
  if (tree_) tree_->process_frame(delta);
}

// The pause gives the guest, a process of its own, time to work between two frames.
void Stage::paced_frame() {
  frame();
  std::this_thread::sleep_for(FRAME_PAUSE);
}

// The clock is checked before a frame, so the run can overshoot by one frame and its pause, and a
// duration of 0 steps no frame.
void Stage::run_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) paced_frame();
}

std::string Stage::status() const { return view_ ? godot::String(view_->call("get_status")).utf8() : std::string(); }
std::string Stage::link_state() const {
  return view_ ? godot::String(view_->call("get_link_state")).utf8() : std::string();
}
std::int64_t Stage::frames_shown() const {
  return view_ ? std::int64_t(godot::Dictionary(view_->call("get_stats"))["frames_shown"]) : 0;
}
// A key the view does not report reads as 0, the same as having no view, so a misspelt key does
// not show as an error.
std::int64_t Stage::stat(const std::string& key) const {
  if (!view_) return 0;
  godot::Dictionary stats = view_->call("get_stats");
  return std::int64_t(stats.get(godot::String(key), godot::Variant(std::int64_t(0))));
}
// Computed from the game id and this process's id without asking the view, so it still answers
// after leave().
std::string Stage::channel_name() const {
  return korvex_protocol::names::channel_name(game_id_, korvex_base::system::current_process_id());
}
std::int64_t Stage::guest_pid() const { return view_ ? std::int64_t(view_->call("get_guest_pid")) : 0; }

std::optional<Picture> Stage::picture() const { return picture_of(view_); }

// Returns nullopt while there is no view, no readable texture or no consistent size, so callers
// can poll it until a picture arrives.
std::optional<Picture> Stage::picture_of(godot::Node* view) {
  if (!view) return std::nullopt;
  godot::Object* texture = view->call("get_screen_texture");
  auto bytes = texture_bytes(texture);
  if (!bytes || bytes->empty()) return std::nullopt;
  Picture picture;
  if (auto* image_texture = godot::Object_cast<godot::ImageTexture>(texture)) {
    picture.width = std::uint32_t(image_texture->get_image()->width);
    picture.height = std::uint32_t(image_texture->get_image()->height);
  } else if (auto* rd_texture = godot::Object_cast<godot::Texture2DRD>(texture)) {
    // texture_bytes has just read the pixels through this same device, so it exists at this point.
    godot::RenderingDevice* device = godot::RenderingServer::get_singleton()->get_rendering_device();
    godot::Ref<godot::RDTextureFormat> format = device->texture_get_format(rd_texture->get_texture_rd_rid());
    if (format.is_null()) return std::nullopt;
    picture.width = format->width;
    picture.height = format->height;
  }
  // Four bytes a pixel are required: 640x360 needs 921600 bytes. The size_t comes first so that
  // the product is not computed in 32 bits. A texture in a format of another pixel size is
  // reported as no picture.
  if (picture.width == 0 || picture.height == 0 || std::size_t{picture.width} * picture.height * 4 != bytes->size())
    return std::nullopt;
  picture.rgba = std::move(*bytes);
  picture.depth = depth_of(view, std::size_t{picture.width} * picture.height);
  return picture;
}

// Returns the id to pass to query_reply; 0 stands for no question sent, as when there is no view.
std::int64_t Stage::query(const std::string& text) {
  return view_ ? std::int64_t(view_->call("query", godot::String(text))) : 0;
}

std::optional<QueryReply> Stage::query_reply(std::int64_t id) {
  if (!view_) return std::nullopt;
  godot::Dictionary reply = view_->call("get_query_reply", id);
  // An empty dictionary means no reply yet, so callers ask again after another frame. A refusal
  // does come back as a reply, with ok false and its text.
  if (reply.is_empty()) return std::nullopt;
  return QueryReply{bool(reply["ok"]), godot::String(reply["text"]).utf8()};
}

std::int64_t Stage::request_action(std::int64_t entity, const std::string& action, const std::vector<float>& args) {
  if (!view_) return 0;
  godot::PackedFloat32Array values;
  values.data = args;
  return std::int64_t(view_->call("request_action", entity, godot::String(action), values));
}

// Without a view the result is -1, not the 0 that request_action gives for its id.
std::int64_t Stage::request_result(std::int64_t id) const {
  return view_ ? std::int64_t(view_->call("get_request_result", id)) : -1;
}

// Takes the view out of the tree before freeing it, so the root keeps no pointer to a dead node.
// Clearing view_ turns the view's accessors neutral and makes a second call do nothing, which the
// destructor relies on after an explicit leave(). Registry, hub and camera stay in the scene.
void Stage::leave() {
  if (!view_ || !tree_) return;
  tree_->get_root()->remove_child(view_);
  godot::Object::free_object(view_);
  view_ = nullptr;
}

// The registry's stats hold a dictionary of sources keyed by name, and each entry becomes one
// element here. No registry gives an empty list.
std::vector<EntitySourceCount> Stage::entity_sources() const {
  std::vector<EntitySourceCount> out;
  if (!registry_) return out;
  godot::Dictionary stats = registry_->call("get_stats");
  godot::Dictionary sources = stats["sources"];
  for (const auto& [name, value] : sources.entries()) {
    godot::Dictionary one = value;
    out.push_back({godot::String(name).utf8(), std::int64_t(one["entities"]), std::int64_t(one["lists"]),
                   std::int64_t(one["refused"])});
  }
  return out;
}

// nullopt means the stage has no hub; otherwise the whole stats dictionary comes back as one line
// of text for printing.
std::optional<std::string> Stage::collision_stats() const {
  if (!hub_) return std::nullopt;
  return godot::Variant(hub_->call("get_stats")).stringify().utf8();
}

// Counts what the hub reports as imported; 0 also stands for no hub, so waiting for more than 0 on
// such a stage runs out its patience.
std::int64_t Stage::imported_chunks() const {
  return hub_ ? std::int64_t(godot::Dictionary(hub_->call("get_stats"))["imported"]) : 0;
}

void Stage::place_camera(float x, float y, float z) {
  // The first call makes the camera, adds it to the tree and makes it current; later calls move
  // that same camera, so there is one per stage.
  if (!camera_) {
    auto* camera = new godot::Camera3D;
    tree_->get_root()->add_child(camera);
    camera->make_current();
    camera_ = camera;
  }
  godot::Object_cast<godot::Node3D>(camera_)->set_position(godot::Vector3(x, y, z));
}

// Returns the lines added since the last call, by remembering how many were seen: with 5 seen and
// 8 in the log, it returns the last 3 and remembers 8. This counts on the log growing between
// calls. Taking the lines uses them up, so a caller that drops the result loses them.
std::vector<std::string> Stage::new_output() {
  std::vector<std::string> lines;
  auto entries = godot::Output::get().entries();
  for (std::size_t i = output_seen_; i < entries.size(); ++i) lines.push_back(entries[i].text);
  output_seen_ = entries.size();
  return lines;
}

}  // namespace korvex_showcase
