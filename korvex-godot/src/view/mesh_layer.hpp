// The guest's meshes: textured, vertex-coloured triangle meshes with glow and
// cut-out faces, placed in the world or attached to the guest's pose, and the
// point lights that belong to them. The view hands every mesh message to its
// layer as it arrives (inside its link's calls: nothing there runs the game's
// scripts); completed changes wait in a queue, and once per engine frame
// `apply` turns the latest state of each mesh into engine nodes under the
// view's child "GuestMeshes", made by the first:
//
//   GuestMeshes          world meshes and every light
//     FollowsPose        meshes attached to the pose (moved by the view)
//
// Materials are shared per (texture, variant); a region update of a texture is
// copied into the image kept on the host and uploaded at most once a second.
// The nodes and resources here are the game's to reach: a step that may run
// its scripts (a node added, given a new mesh or placed, a texture updated)
// is a call out on the view's behalf (call_outs.hpp), taken where the layer's
// own state is whole, and each answers false when a script freed the view
// meanwhile, after which nothing of the layer is touched; a frame a script
// ended meanwhile (it took the view out of the tree) goes no further.
//
// Everything here comes from the guest and is checked before use; malformed
// input is dropped without a message (parts whose values can't be drawn are
// counted). A guest cannot make the host's frames or memory grow without
// bound (MeshLimits): a view keeps a bounded number of meshes and vertices (a
// further mesh is refused and counted, and the view says so once), and a
// frame builds a bounded number of meshes and vertices; what is left waits,
// coalesced and bounded, for the next frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "godot/resource.hpp"
#include "korvex/base/keyed_hash.hpp"
#include "korvex/core/meshes.hpp"
#include "korvex/protocol/world.hpp"

namespace korvex_godot {

// Variant 0: opaque, with cut-out faces alpha-tested.
inline constexpr std::string_view CUTOUT_SHADER =
    "\n"
    "shader_type spatial;\n"
    "render_mode cull_disabled;\n"
    "uniform sampler2D albedo_tex : source_color, filter_nearest, repeat_disable;\n"
    "void fragment() {\n"
    "    vec4 t = texture(albedo_tex, UV);\n"
    "    // UV2: x = glow 0..1, y = 1 for cutout (alpha-tested) faces.\n"
    "    if (UV2.y > 0.5 && t.a < 0.1) { discard; }\n"
    "    vec3 tint = pow(COLOR.rgb, vec3(2.2));\n"
    "    ALBEDO = t.rgb * tint;\n"
    "    EMISSION = ALBEDO * UV2.x * 0.6;\n"
    "    ROUGHNESS = 0.95;\n"
    "    SPECULAR = 0.2;\n"
    "}\n";

// Variant 1: blended with the texture's and the vertices' alpha.
inline constexpr std::string_view BLEND_SHADER =
    "\n"
    "shader_type spatial;\n"
    "render_mode cull_disabled, blend_mix, depth_draw_opaque;\n"
    "uniform sampler2D albedo_tex : source_color, filter_nearest, repeat_disable;\n"
    "void fragment() {\n"
    "    vec4 t = texture(albedo_tex, UV);\n"
    "    vec3 tint = pow(COLOR.rgb, vec3(2.2));\n"
    "    ALBEDO = t.rgb * tint;\n"
    "    ALPHA = t.a * COLOR.a;\n"
    "    EMISSION = ALBEDO * UV2.x * 0.6;\n"
    "    ROUGHNESS = 0.3;\n"
    "}\n";

// The bounds of one view's meshes. The host runs with the defaults; tests may lower them.
struct MeshLimits {
  // The meshes a view keeps (the assembler's own figure), and the vertices they draw in all.
  size_t meshes = korvex_core::mesh::MAX_PENDING_MESHES;
  uint64_t vertices = uint64_t{1} << 24;
  // What one frame builds at most (a mesh larger than that is built alone in a frame).
  size_t frame_meshes = 64;
  size_t frame_vertices = 65536;
};

class MeshLayer {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;

  static constexpr uint32_t MAX_TEXTURE_SIDE = 16384;
  static constexpr size_t MAX_LIGHTS = 48;
  static constexpr float MAX_LIGHT_RANGE = 64.0f;
  static constexpr float MAX_LIGHT_ENERGY = 16.0f;
  static constexpr Clock::duration UPLOAD_EVERY = std::chrono::seconds(1);
  // A guest cannot grow the host's textures and materials without bound: a
  // texture of a new id beyond these limits is dropped, and a surface whose
  // material would exceed them gets a material of its own that is not shared.
  static constexpr size_t MAX_TEXTURES = 4096;
  static constexpr uint64_t MAX_TEXTURE_BYTES = uint64_t{2} << 30;  // twice the largest texture
  static constexpr size_t MAX_MATERIALS = 2 * MAX_TEXTURES;

  // Makes the two shaders; "GuestMeshes" (a child of `view`) with
  // "FollowsPose" inside it come with the frame's first step (follow_pose or
  // apply): the layer is made as a message arrives, inside the link's calls.
  explicit MeshLayer(godot::Node3D* view, MeshLimits limits = {});
  MeshLayer(const MeshLayer&) = delete;
  MeshLayer& operator=(const MeshLayer&) = delete;

  // ---- Messages ----
  // A MeshPart: counted, then collected; a completed update joins the queue.
  void take_part(korvex_protocol::MeshPart part);
  // A MeshTexture: a whole image replaces the texture at once; a region is
  // copied into the kept image and uploaded by `apply`.
  void put_texture(const korvex_protocol::MeshTexture& message, Instant now);
  // A MeshLights: replaces the lights waiting for that mesh (the first 48;
  // no mesh is ever given more).
  void take_lights(const korvex_protocol::MeshLights& message);
  // A MeshClear: drops the incomplete meshes and queues the Clear.
  void take_clear();

  // ---- Once a frame, each step a call out on behalf of `owner` (the view) ----
  // Makes the layer's nodes the first time, then applies the queued changes
  // (latest per mesh) as far as the frame's budget goes, the waiting lights
  // and the due texture uploads. False when a script freed the owner. After
  // each step it asks `goes_on` whether the frame goes on (a script there
  // may have taken the view out of the tree, which ends it): where not, it
  // stops there, and what is left waits for the next frame.
  [[nodiscard]] bool apply(
      godot::Object* owner, Instant now, const std::function<bool()>& goes_on = [] { return true; });
  // Makes the layer's nodes the first time, then moves "FollowsPose" to the
  // guest's character position, where it isn't already. False when a script
  // freed the owner.
  [[nodiscard]] bool follow_pose(godot::Object* owner, const godot::Vector3& position);

  void remove_mesh(uint64_t mesh);
  void remove_all();
  // Forgets everything of the guest: queue, lights, parts, meshes, textures and
  // materials. The nodes "GuestMeshes" and "FollowsPose", the shaders and the
  // part counter stay.
  void reset();

  // ---- For scripts ----
  // One Dictionary per mesh with a node: "id", "origin", "follows_pose", "vertices".
  godot::Array mesh_list() const;
  // "meshes", "pose_meshes", "vertices", "textures", "lights", "parts_in".
  godot::Dictionary stats() const;
  static godot::Dictionary empty_stats();

  // ---- What was turned away (never reset) ----
  // Meshes beyond what the view keeps, or beyond what the queue holds.
  uint64_t meshes_refused() const { return meshes_refused_ + queue_.refused(); }
  // Parts whose values can't be drawn.
  uint64_t parts_refused() const { return parts_refused_ + assembler_.refused(); }

  // ---- Read back by tests ----
  godot::Node3D* root() const;
  godot::Node3D* follows() const;
  const MeshLimits& limits() const { return limits_; }
  const godot::Ref<godot::Shader>& shader(int variant) const { return shaders_[variant & 1]; }
  godot::ShaderMaterial* material(uint32_t texture, uint8_t variant) const;
  godot::ImageTexture* texture(uint32_t id) const;
  godot::MeshInstance3D* mesh_node(uint64_t mesh) const;
  std::vector<godot::OmniLight3D*> light_nodes(uint64_t mesh) const;
  // Updates waiting for the next frames.
  size_t queued() const { return queue_.size(); }
  // Meshes and vertices built in the last apply; the vertices of the meshes kept.
  size_t built_meshes() const { return built_meshes_; }
  size_t built_vertices() const { return built_vertices_; }
  uint64_t drawn_vertices() const { return drawn_vertices_; }

 private:
  struct TextureEntry {
    Instant uploaded;
    godot::Ref<godot::Image> image;
    godot::Ref<godot::ImageTexture> texture;
    bool dirty = false;
  };
  struct MeshEntry {
    godot::ObjectID node = 0;
    uint64_t vertices = 0;
    bool follows_pose = false;
  };
  using MaterialKey = std::pair<uint32_t, uint8_t>;

  struct Built {
    godot::Ref<godot::ArrayMesh> mesh;
    uint64_t vertices = 0;
  };
  [[nodiscard]] bool make_nodes(godot::Object* owner);
  Built build(const korvex_core::mesh::AssembledMesh& update);
  [[nodiscard]] bool place(godot::Object* owner, const korvex_core::mesh::AssembledMesh& update, Built built);
  // Whether placing `update` of `vertices` would take the view past what it keeps.
  bool beyond_caps(const korvex_core::mesh::AssembledMesh& update, uint64_t vertices) const;
  [[nodiscard]] bool apply_lights(godot::Object* owner, const std::function<bool()>& goes_on);
  [[nodiscard]] bool upload_textures(godot::Object* owner, Instant now, const std::function<bool()>& goes_on);
  godot::Ref<godot::ShaderMaterial> material_for(uint32_t texture, uint8_t variant);
  void store_texture(uint32_t id, godot::Ref<godot::Image> image, Instant now);
  size_t light_count() const;

  MeshLimits limits_;
  korvex_core::mesh::UpdateQueue queue_;
  std::unordered_map<uint32_t, TextureEntry, korvex_base::KeyedU64Hash> textures_;
  uint64_t texture_bytes_ = 0;
  std::map<MaterialKey, godot::Ref<godot::ShaderMaterial>> materials_;
  std::unordered_map<uint64_t, MeshEntry, korvex_base::KeyedU64Hash> meshes_;
  std::unordered_map<uint64_t, std::vector<godot::ObjectID>, korvex_base::KeyedU64Hash> lights_;
  korvex_core::mesh::MeshAssembler assembler_;
  std::map<uint64_t, std::vector<korvex_protocol::MeshLight>> pending_lights_;
  godot::ObjectID view_ = 0;
  bool nodes_made_ = false;
  godot::ObjectID root_ = 0;
  godot::ObjectID follows_ = 0;
  godot::Ref<godot::Shader> shaders_[2];
  uint64_t parts_in_ = 0;
  uint64_t drawn_vertices_ = 0;  // of the meshes kept
  uint64_t meshes_refused_ = 0;  // for the view's caps
  uint64_t parts_refused_ = 0;   // by assemblers replaced since
  size_t built_meshes_ = 0;
  size_t built_vertices_ = 0;
};

}  // namespace korvex_godot
