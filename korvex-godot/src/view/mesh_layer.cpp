// The guest view's mesh layer: mesh parts, textures and lights from a guest
// become engine meshes, materials and lights under the view, kept by id and
// freed when the guest clears them or goes; each step that may run the
// game's scripts a call out on the view's behalf.
#include "mesh_layer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "call_outs.hpp"
#include "korvex/core/world_messages.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
namespace mesh = korvex_core::mesh;

namespace {

// The shader parameter that holds a material's texture. material_for and store_texture both set
// it, and the name has to match the one in both shaders' code.
constexpr const char* ALBEDO = "albedo_tex";

// Byte 0 is the lowest. For the word 0x80FF, byte 0 is 255 and gives 1.0, byte 1 is 128 and gives
// about 0.502.
float byte_unit(uint32_t word, int byte) { return float((word >> (8 * byte)) & 0xFFu) / 255.0f; }

// Clamped into [low, high]; a value that is no number gives `low`.
float clamped(float value, float low, float high) { return value > low ? (value < high ? value : high) : low; }

// Copies the components as they are: no axis is swapped and no unit scaled.
godot::Vector3 vector(const kp::Vec3& v) { return {v.x, v.y, v.z}; }

// The unit normal of the triangle (a, b, c): (b - a) x (c - a), or straight up
// when that is exactly zero. Worked out in double so that a tiny triangle
// still gives a unit normal.
godot::Vector3 face_normal(const kp::Vec3& a, const kp::Vec3& b, const kp::Vec3& c) {
  // Each first operand is widened before the subtraction, so the differences are doubles too.
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
  if (x == 0.0 && y == 0.0 && z == 0.0) return {0.0f, 1.0f, 0.0f};
  // With sides of 1e-15 the cross product is near 1e-30 and its square near 1e-60, which a float
  // would round to zero; a double holds it. For a = (0,0,0), b = (1,0,0), c = (0,1,0) the result
  // is (0,0,1).
  const double length = std::sqrt(x * x + y * y + z * z);
  return {float(x / length), float(y / length), float(z / length)};
}

// Looked up by id because a script may have freed the node already, which makes this do nothing.
// queue_free defers the deletion to the end of the frame, so the removal steps that use it need no
// call out.
void free_node(godot::ObjectID id) {
  if (auto* node = live_node<godot::Node>(id)) node->queue_free();
}

}  // namespace

// Keeps the view's instance id, not its pointer, and looks it up when needed. Shader 0 is the
// cutout one and shader 1 the blend one; build and material_for use the same numbers as the
// variant.
MeshLayer::MeshLayer(godot::Node3D* view, MeshLimits limits) : limits_(limits), view_(view->get_instance_id()) {
  const std::string_view codes[2] = {CUTOUT_SHADER, BLEND_SHADER};
  for (int variant = 0; variant < 2; ++variant) {
    shaders_[variant] = godot::Ref<godot::Shader>::make();
    shaders_[variant]->set_code(godot::String(codes[variant]));
  }
}

// Makes "GuestMeshes" and, under it, "FollowsPose", once per layer. False means that a script
// freed the owner while the nodes joined it.
bool MeshLayer::make_nodes(godot::Object* owner) {
  // Marked before anything is made, so a call that comes back in during add_child makes no second
  // set. Nodes the project frees later aren't made again either; root() and follows() then give
  // null.
  if (std::exchange(nodes_made_, true)) return true;
  auto* view = live_node<godot::Node>(view_);
  if (!view) return true;
  // Made whole before they join the view.
  auto* root = new godot::Node3D;
  root->set_name("GuestMeshes");
  auto* follows = new godot::Node3D;
  follows->set_name("FollowsPose");
  root->add_child(follows);
  // Ids are kept before add_child, as a script run there may free the nodes and leave the pointers
  // dangling.
  root_ = root->get_instance_id();
  follows_ = follows->get_instance_id();
  return godot::call_out(owner, [&] { view->add_child(root); });
}

godot::Node3D* MeshLayer::root() const { return live_node<godot::Node3D>(root_); }
godot::Node3D* MeshLayer::follows() const { return live_node<godot::Node3D>(follows_); }

// ---- Messages ----

void MeshLayer::take_part(kp::MeshPart part) {
  // Counted before the assembler sees the part, so stats() includes parts that complete nothing. A
  // completed update only joins the queue here; apply builds it.
  ++parts_in_;
  if (auto update = assembler_.add_part(mesh::part_fields(std::move(part)))) queue_.push(std::move(*update));
}

void MeshLayer::take_lights(const kp::MeshLights& message) {
  // No mesh ever gets more lights than the budget, so no more are kept; a
  // light whose position can't be drawn is dropped.
  std::vector<kp::MeshLight>& kept = pending_lights_[message.mesh];
  // The newest message replaces the mesh's waiting list. An empty message leaves an empty list,
  // which still makes apply_lights remove the mesh's lights and add none.
  kept.clear();
  for (const kp::MeshLight& light : message.lights) {
    if (kept.size() >= MAX_LIGHTS) break;
    if (mesh::usable_position(light.position)) kept.push_back(light);
  }
}

// The clear goes through the queue, so the nodes go at the next apply. Lights waiting from before
// it are dropped at once. Textures and materials stay; only reset drops those.
void MeshLayer::take_clear() {
  queue_.push(assembler_.clear());
  pending_lights_.clear();
}

// A rectangle that covers the whole texture makes or replaces it at once; a smaller one is written
// into the kept image, which upload_textures sends on later. A message that fails a check is
// dropped and changes nothing.
void MeshLayer::put_texture(const kp::MeshTexture& m, Instant now) {
  if (m.width < 1 || m.width > MAX_TEXTURE_SIDE || m.height < 1 || m.height > MAX_TEXTURE_SIDE) return;
  // Added in 64 bits, because a 32-bit sum could wrap and pass: 0xFFFFFFFF + 2 would come out as
  // 1.
  if (uint64_t(m.x) + m.region_width > m.width || uint64_t(m.y) + m.region_height > m.height) return;
  if (m.texels.size() != uint64_t(m.region_width) * m.region_height) return;
  // An empty rectangle changes nothing (and the engine makes no empty image).
  if (m.texels.empty()) return;
  const bool whole = m.x == 0 && m.y == 0 && m.region_width == m.width && m.region_height == m.height;
  auto found = textures_.find(m.texture);
  if (!whole) {
    // Only into a kept image of exactly this size.
    if (found == textures_.end() || int64_t(found->second.image->get_width()) != int64_t(m.width) ||
        int64_t(found->second.image->get_height()) != int64_t(m.height))
      return;
  } else {
    // The bytes of the image being replaced don't count against the limit. Going from 64x64 to
    // 128x128 takes off 16384 and adds 65536, so the total grows by 49152. The limit on the number
    // of textures holds for new ids only.
    const uint64_t old_bytes = found == textures_.end() ? 0 : uint64_t(found->second.image->get_data_size());
    if (found == textures_.end() && textures_.size() >= MAX_TEXTURES) return;
    if (texture_bytes_ - old_bytes + uint64_t(m.width) * m.height * 4 > MAX_TEXTURE_BYTES) return;
  }

  godot::PackedByteArray packed;
  packed.resize(int64_t(m.texels.size() * 4));
  uint8_t* bytes = packed.ptrw();
  // Split by shifts, lowest byte first, so the order R, G, B, A doesn't depend on the machine:
  // 0x80FF4020 is written as 0x20, 0x40, 0xFF, 0x80.
  for (size_t i = 0; i < m.texels.size(); ++i) {
    const uint32_t rgba = m.texels[i].rgba;
    bytes[i * 4 + 0] = uint8_t(rgba);
    bytes[i * 4 + 1] = uint8_t(rgba >> 8);
    bytes[i * 4 + 2] = uint8_t(rgba >> 16);
    bytes[i * 4 + 3] = uint8_t(rgba >> 24);
  }
  godot::Ref<godot::Image> image = godot::Image::create_from_data(int32_t(m.region_width), int32_t(m.region_height),
                                                                  false, godot::Image::FORMAT_RGBA8, packed);
  if (image.is_null()) return;

  if (!whole) {
    TextureEntry& entry = found->second;
    // This changes the kept image only. The mark lets many small rectangles share one later
    // upload.
    entry.image->blit_rect(image, godot::Rect2i(0, 0, int32_t(m.region_width), int32_t(m.region_height)),
                           godot::Vector2i(int32_t(m.x), int32_t(m.y)));
    entry.dirty = true;
    return;
  }
  store_texture(m.texture, image, now);
}

// Puts a whole image in place as a new engine texture. If the engine makes none, the old entry and
// its materials stay as they were.
void MeshLayer::store_texture(uint32_t id, godot::Ref<godot::Image> image, Instant now) {
  godot::Ref<godot::ImageTexture> texture = godot::ImageTexture::create_from_image(image);
  if (texture.is_null()) return;
  // Materials made earlier hold the old texture, or none if they came before it, so both variants
  // are pointed at the new one.
  for (uint8_t variant = 0; variant < 2; ++variant) {
    auto material = materials_.find({id, variant});
    if (material != materials_.end()) material->second->set_shader_parameter(ALBEDO, godot::Variant(texture.ptr()));
  }
  const uint64_t bytes = uint64_t(image->get_data_size());
  // A newly added entry has no image yet, so only a replaced one has bytes to take off, and that
  // has to happen before it is overwritten.
  auto [entry, added] = textures_.try_emplace(id);
  if (!added) texture_bytes_ -= uint64_t(entry->second.image->get_data_size());
  texture_bytes_ += bytes;
  entry->second = TextureEntry{now, std::move(image), std::move(texture), false};
}

// ---- Once a frame ----

bool MeshLayer::apply(godot::Object* owner, Instant now, const std::function<bool()>& goes_on) {
  if (!make_nodes(owner)) return false;
  // The queue is coalesced already: a Clear first, then the latest update of
  // each mesh. A frame builds what its budget allows; the rest waits.
  mesh::FrameBudget budget(limits_.frame_meshes, limits_.frame_vertices);
  // The update is only looked at here and popped once its case is settled, so a mesh the budget
  // turns away stays at the front for the next frame.
  while (const mesh::MeshUpdate* next = queue_.next()) {
    const auto* whole = std::get_if<mesh::AssembledMesh>(next);
    if (!whole) {
      // Clears and removals spend no budget. A removal also drops the lights still waiting for
      // that mesh.
      mesh::MeshUpdate update = queue_.pop();
      if (std::holds_alternative<mesh::Clear>(update)) {
        remove_all();
      } else {
        const uint64_t removed = std::get<mesh::Remove>(update).mesh;
        pending_lights_.erase(removed);
        remove_mesh(removed);
      }
      continue;
    }
    const size_t vertices = mesh::drawn_vertices(*whole);
    if (beyond_caps(*whole, vertices)) {
      ++meshes_refused_;
      // A refused mesh leaves the queue, or it would hold up everything behind it. The version of
      // it already shown, if there is one, stays.
      queue_.pop();
      continue;
    }
    if (!budget.allows(vertices)) break;
    budget.spend(vertices);
    // Popped into a local before it is built, since a script that runs inside place may change the
    // queue.
    const mesh::MeshUpdate update = queue_.pop();
    const auto& taken = std::get<mesh::AssembledMesh>(update);
    if (!place(owner, taken, build(taken))) return false;
    if (!goes_on()) break;
  }
  built_meshes_ = budget.built_meshes();
  built_vertices_ = budget.built_vertices();
  if (!goes_on()) return true;
  if (!apply_lights(owner, goes_on)) return false;
  // When the frame has ended, this answers true without uploading; the marked textures keep their
  // marks.
  return !goes_on() || upload_textures(owner, now, goes_on);
}

// A mesh already shown takes no new place in the count, and its old vertices are taken off first.
// With a limit of 1000 and 900 drawn, replacing 300 vertices by 350 gives 950 and passes, while a
// new mesh of 350 gives 1250 and is refused.
bool MeshLayer::beyond_caps(const mesh::AssembledMesh& update, uint64_t vertices) const {
  const auto found = meshes_.find(update.mesh);
  if (found == meshes_.end() && meshes_.size() >= limits_.meshes) return true;
  const uint64_t replaced = found == meshes_.end() ? 0 : found->second.vertices;
  return drawn_vertices_ - replaced + vertices > limits_.vertices;
}

// Makes one surface per piece, so each can have its own material. The vertex count covers only the
// surfaces the engine took.
MeshLayer::Built MeshLayer::build(const mesh::AssembledMesh& update) {
  Built built;
  built.mesh = godot::Ref<godot::ArrayMesh>::make();
  // The engine's front faces wind the other way round: a, c, b.
  static constexpr size_t ORDER[3] = {0, 2, 1};
  for (const mesh::MeshPiece& piece : update.pieces) {
    const std::vector<kp::MeshVertex>& source = piece.vertices;
    // A piece of 8 vertices gives 6; the last two are left out.
    const size_t n = source.size() - source.size() % 3;  // whole triangles only
    if (n == 0) continue;
    godot::PackedVector3Array vertices, normals;
    godot::PackedVector2Array uv, uv2;
    godot::PackedColorArray colors;
    vertices.resize(int64_t(n));
    normals.resize(int64_t(n));
    uv.resize(int64_t(n));
    uv2.resize(int64_t(n));
    colors.resize(int64_t(n));
    // Written in place: one pointer per array, not one engine call per element.
    godot::Vector3* vertex_at = vertices.ptrw();
    godot::Vector3* normal_at = normals.ptrw();
    godot::Vector2* uv_at = uv.ptrw();
    godot::Vector2* uv2_at = uv2.ptrw();
    godot::Color* color_at = colors.ptrw();
    for (size_t t = 0; t < n; t += 3) {
      // Worked out at most once per triangle, and only when one of its vertices brings no normal
      // of its own.
      std::optional<godot::Vector3> face;
      for (size_t k = 0; k < 3; ++k) {
        // For the triangle at t = 3, places 3, 4 and 5 take source vertices 3, 5 and 4.
        const kp::MeshVertex& v = source[t + ORDER[k]];
        const size_t at = t + k;
        vertex_at[at] = vector(v.position);
        uv_at[at] = godot::Vector2(v.u, v.v);
        // The second UV set carries no coordinates: x takes the vertex's glow and y is 1 for a
        // cutout vertex, 0 otherwise.
        uv2_at[at] = godot::Vector2(v.glow(), (v.flags & kp::VERTEX_CUTOUT) != 0 ? 1.0f : 0.0f);
        color_at[at] =
            godot::Color(byte_unit(v.color, 0), byte_unit(v.color, 1), byte_unit(v.color, 2), byte_unit(v.color, 3));
        if (auto normal = v.normal()) {
          normal_at[at] = vector(*normal);
        } else {
          // Uses the guest's order a, b, c, not the swapped one, which would turn the normal
          // round.
          if (!face) face = face_normal(source[t].position, source[t + 1].position, source[t + 2].position);
          normal_at[at] = *face;
        }
      }
    }
    godot::Array arrays;
    // The engine expects an array with every slot present; those not filled below stay null.
    for (int slot = 0; slot < godot::Mesh::ARRAY_MAX; ++slot) arrays.push_back(godot::Variant());
    arrays[godot::Mesh::ARRAY_VERTEX] = godot::Variant(vertices);
    arrays[godot::Mesh::ARRAY_NORMAL] = godot::Variant(normals);
    arrays[godot::Mesh::ARRAY_COLOR] = godot::Variant(colors);
    arrays[godot::Mesh::ARRAY_TEX_UV] = godot::Variant(uv);
    arrays[godot::Mesh::ARRAY_TEX_UV2] = godot::Variant(uv2);
    // add_surface_from_arrays returns nothing, so an unchanged surface count is how a refusal
    // shows.
    const int64_t before = built.mesh->get_surface_count();
    built.mesh->add_surface_from_arrays(godot::Mesh::PRIMITIVE_TRIANGLES, arrays);
    if (built.mesh->get_surface_count() == before) continue;  // refused by the engine
    const uint8_t variant = piece.flag ? 1 : 0;
    godot::Ref<godot::ShaderMaterial> material = material_for(piece.texture, variant);
    built.mesh->surface_set_material(built.mesh->get_surface_count() - 1, godot::Ref<godot::Material>(material.ptr()));
    built.vertices += n;
  }
  return built;
}

// Pieces with the same texture and variant share one material. One made before its texture arrives
// has no texture set, and store_texture fills it in later through materials_.
godot::Ref<godot::ShaderMaterial> MeshLayer::material_for(uint32_t texture, uint8_t variant) {
  auto found = materials_.find({texture, variant});
  if (found != materials_.end()) return found->second;
  godot::Ref<godot::ShaderMaterial> material = godot::Ref<godot::ShaderMaterial>::make();
  material->set_shader(shaders_[variant]);
  auto known = textures_.find(texture);
  if (known != textures_.end()) material->set_shader_parameter(ALBEDO, godot::Variant(known->second.texture.ptr()));
  // Once the limit is reached, a new material still serves its surface but isn't kept for sharing.
  if (materials_.size() < MAX_MATERIALS) materials_.emplace(MaterialKey{texture, variant}, material);
  return material;
}

// Keeps the mesh's node when it still lives and its parent stays the same; otherwise the old node
// goes and a new one is made. False only when a script freed the owner.
bool MeshLayer::place(godot::Object* owner, const mesh::AssembledMesh& update, Built built) {
  const godot::Vector3 origin = vector(update.origin);
  // The layer's own record first, then the node's steps: a script may call
  // back into the view meanwhile.
  auto found = meshes_.find(update.mesh);
  if (found != meshes_.end() && found->second.follows_pose == update.follows_pose) {
    if (auto* node = live_node<godot::MeshInstance3D>(found->second.node)) {
      // The old vertices are part of the total, so taking them off first can't go below zero.
      drawn_vertices_ = drawn_vertices_ - found->second.vertices + built.vertices;
      found->second.vertices = built.vertices;
      return godot::call_out(owner, [&] {
        node->set_mesh(godot::Ref<godot::Mesh>(built.mesh.ptr()));
        node->set_position(origin);
      });
    }
  }
  // This takes the mesh's shown lights too. Lights still waiting stay in pending_lights_, and
  // apply_lights places them by the new node.
  remove_mesh(update.mesh);
  godot::Node3D* parent = update.follows_pose ? follows() : root();
  if (!parent) return true;  // the project freed the layer's nodes
  auto* node = new godot::MeshInstance3D;
  // Set while the node is outside the tree, which leaves add_child as the one step that needs a
  // call out.
  node->set_mesh(godot::Ref<godot::Mesh>(built.mesh.ptr()));
  node->set_position(origin);
  meshes_[update.mesh] = MeshEntry{node->get_instance_id(), built.vertices, update.follows_pose};
  drawn_vertices_ += built.vertices;
  return godot::call_out(owner, [&] { parent->add_child(node); });
}

// Counts the ids kept, whether or not the project has freed a node behind one.
size_t MeshLayer::light_count() const {
  size_t count = 0;
  for (auto& [mesh, nodes] : lights_) count += nodes.size();
  return count;
}

bool MeshLayer::apply_lights(godot::Object* owner, const std::function<bool()>& goes_on) {
  std::map<uint64_t, std::vector<kp::MeshLight>> pending;
  // Taken out whole, so lists can be put back into pending_lights_ while this loop runs over the
  // rest.
  pending.swap(pending_lights_);
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    const uint64_t mesh = it->first;
    std::vector<kp::MeshLight>& list = it->second;
    // Lights that came with a mesh still waiting for a frame wait with it:
    // they belong to the node that update makes.
    if (queue_.waits_for(mesh)) {
      pending_lights_.emplace(mesh, std::move(list));
      continue;
    }
    // The old lights leave the record before the budget is worked out, so a mesh that renews its
    // lights isn't charged for them. This happens for an empty list as well.
    if (auto old = lights_.find(mesh); old != lights_.end()) {
      for (godot::ObjectID id : old->second) free_node(id);
      lights_.erase(old);
    }
    auto entry = meshes_.find(mesh);
    // Lights for a mesh that is neither shown nor queued are dropped.
    if (entry == meshes_.end()) continue;
    auto* node = live_node<godot::Node3D>(entry->second.node);
    if (!node || !root()) continue;
    // Lights hang under "GuestMeshes" at the mesh node's own position.
    const godot::Vector3 p = node->get_position();
    const size_t held = light_count();
    // The limit is shared by all meshes: with room for 3 more, a list of 5 gives its first 3. The
    // test keeps the unsigned subtraction from wrapping.
    const size_t budget = held >= MAX_LIGHTS ? 0 : MAX_LIGHTS - held;
    // Made and kept first, then added one call out at a time.
    std::vector<godot::OmniLight3D*> made;
    std::vector<godot::ObjectID> ids;
    for (const kp::MeshLight& light : list) {
      if (made.size() >= budget) break;
      auto* omni = new godot::OmniLight3D;
      omni->set_color(
          godot::Color(byte_unit(light.color, 0), byte_unit(light.color, 1), byte_unit(light.color, 2), 1.0f));
      omni->set_param(godot::Light3D::PARAM_RANGE, clamped(light.range, 0.0f, MAX_LIGHT_RANGE));
      omni->set_param(godot::Light3D::PARAM_ENERGY, clamped(light.energy, 0.0f, MAX_LIGHT_ENERGY));
      omni->set_shadow(false);
      omni->set_position(p + vector(light.position));
      made.push_back(omni);
      ids.push_back(omni->get_instance_id());
    }
    if (made.empty()) continue;
    // The record is complete before the first add_child, where scripts may run.
    lights_[mesh] = std::move(ids);
    for (size_t at = 0; at < made.size(); ++at) {
      // Looked up anew each round, because the add before it may have run a script that freed the
      // node.
      godot::Node3D* parent = root();
      if (!parent) {
        // A script freed "GuestMeshes" meanwhile: the rest never join it.
        for (; at < made.size(); ++at) godot::Object::free_object(made[at]);
        break;
      }
      if (!godot::call_out(owner, [&] { parent->add_child(made[at]); })) {
        // The view went, and the lights it had added with it.
        for (++at; at < made.size(); ++at) godot::Object::free_object(made[at]);
        return false;
      }
      if (!goes_on()) {
        // The frame ends here: the lights not added go, and the lights of
        // the meshes after this one wait for the next frame, with this
        // mesh's when not all of them were added (that frame makes them
        // anew).
        if (at + 1 == made.size()) {
          ++it;
        } else {
          // Of 4 lights stopped after the second, at is 1: two ids stay, lights 2 and 3 are freed,
          // and the list waits again. The next frame frees the two and makes all 4. Looked up anew
          // because a script may have had the mesh's lights removed.
          if (auto kept = lights_.find(mesh); kept != lights_.end()) kept->second.resize(at + 1);
          for (++at; at < made.size(); ++at) godot::Object::free_object(made[at]);
        }
        // emplace leaves a list that is already waiting for the same mesh as it is, so an older
        // one never overwrites it.
        for (; it != pending.end(); ++it) pending_lights_.emplace(it->first, std::move(it->second));
        return true;
      }
    }
  }
  return true;
}

// Sends changed images to the engine, each texture at most once per UPLOAD_EVERY; rectangles
// written in between go out together.
bool MeshLayer::upload_textures(godot::Object* owner, Instant now, const std::function<bool()>& goes_on) {
  // Ids are gathered first, as a script run during an upload may change textures_ and break a loop
  // over it.
  std::vector<uint32_t> due;
  for (auto& [id, entry] : textures_)
    if (entry.dirty && now - entry.uploaded >= UPLOAD_EVERY) due.push_back(id);
  // Each looked up anew: the layer's record first, then the upload.
  for (uint32_t id : due) {
    auto found = textures_.find(id);
    if (found == textures_.end()) continue;
    TextureEntry& entry = found->second;
    // Cleared before the upload, so a mark set while it runs stands for a later one.
    entry.dirty = false;
    entry.uploaded = now;
    // Own references keep both objects alive through the call, even if the layer drops the entry
    // meanwhile.
    const godot::Ref<godot::ImageTexture> texture = entry.texture;
    const godot::Ref<godot::Image> image = entry.image;
    if (!godot::call_out(owner, [&] { texture->update(image); })) return false;
    if (!goes_on()) return true;  // the rest wait for the next frame
  }
  return true;
}

// Moves the shared parent, so the meshes under it follow in one step and keep their own origins.
// An unchanged position costs no call out.
bool MeshLayer::follow_pose(godot::Object* owner, const godot::Vector3& position) {
  if (!make_nodes(owner)) return false;
  godot::Node3D* node = follows();
  if (!node || node->get_position() == position) return true;
  return godot::call_out(owner, [&] { node->set_position(position); });
}

// An unknown id does nothing. Lights are removed on their own because they hang under
// "GuestMeshes", not under the mesh's node.
void MeshLayer::remove_mesh(uint64_t mesh) {
  if (auto found = meshes_.find(mesh); found != meshes_.end()) {
    free_node(found->second.node);
    drawn_vertices_ -= found->second.vertices;
    meshes_.erase(found);
  }
  if (auto found = lights_.find(mesh); found != lights_.end()) {
    for (godot::ObjectID id : found->second) free_node(id);
    lights_.erase(found);
  }
}

void MeshLayer::remove_all() {
  // remove_mesh erases from both maps, so the ids are copied first. The second loop adds those
  // that have lights but no mesh, which keeps each id single.
  std::vector<uint64_t> ids;
  ids.reserve(meshes_.size() + lights_.size());
  for (auto& [mesh, entry] : meshes_) ids.push_back(mesh);
  for (auto& [mesh, nodes] : lights_)
    if (!meshes_.count(mesh)) ids.push_back(mesh);
  for (uint64_t mesh : ids) remove_mesh(mesh);
}

// Empties the layer for another guest's messages. The two parent nodes and the shaders stay for
// reuse, and parts_in_ counts on.
void MeshLayer::reset() {
  queue_.clear();
  pending_lights_.clear();
  // Carried over before the assembler is replaced, or its count of refused parts would be lost.
  parts_refused_ += assembler_.refused();
  assembler_ = mesh::MeshAssembler();
  remove_all();
  textures_.clear();
  texture_bytes_ = 0;
  materials_.clear();
}

// ---- For scripts and tests ----

godot::Array MeshLayer::mesh_list() const {
  using namespace godot::literals;
  godot::Array list;
  for (auto& [mesh, entry] : meshes_) {
    auto* node = live_node<godot::Node3D>(entry.node);
    // Meshes whose node the project freed are left out, though their record is still kept.
    if (!node) continue;
    godot::Dictionary d;
    // Script integers are signed, so an id of 2^63 or more shows as negative.
    d["id"_key] = int64_t(mesh);
    // Read from the node, so it is relative to its parent and shows a move the project made.
    d["origin"_key] = node->get_position();
    d["follows_pose"_key] = entry.follows_pose;
    d["vertices"_key] = int64_t(entry.vertices);
    list.push_back(d);
  }
  return list;
}

godot::Dictionary MeshLayer::stats() const {
  using namespace godot::literals;
  // Added up from meshes whose nodes still live, so the sum can be below drawn_vertices_, which
  // still counts nodes the project freed. Textures and lights come straight from the layer's
  // records.
  uint64_t meshes = 0, pose_meshes = 0, vertices = 0;
  for (auto& [mesh, entry] : meshes_) {
    if (!live_node<godot::Node3D>(entry.node)) continue;
    ++meshes;
    pose_meshes += entry.follows_pose ? 1 : 0;
    vertices += entry.vertices;
  }
  godot::Dictionary d;
  d["meshes"_key] = int64_t(meshes);
  d["pose_meshes"_key] = int64_t(pose_meshes);
  d["vertices"_key] = int64_t(vertices);
  d["textures"_key] = int64_t(textures_.size());
  d["lights"_key] = int64_t(light_count());
  d["parts_in"_key] = int64_t(parts_in_);
  return d;
}

// Has the same keys as stats(), all zero, so a script can read either one alike; a key added to
// one belongs in both.
godot::Dictionary MeshLayer::empty_stats() {
  using namespace godot::literals;
  godot::Dictionary d;
  d["meshes"_key] = int64_t(0);
  d["pose_meshes"_key] = int64_t(0);
  d["vertices"_key] = int64_t(0);
  d["textures"_key] = int64_t(0);
  d["lights"_key] = int64_t(0);
  d["parts_in"_key] = int64_t(0);
  return d;
}

// A borrowed pointer, null for a pair with no kept material. The layer's own reference to it ends
// with reset.
godot::ShaderMaterial* MeshLayer::material(uint32_t texture, uint8_t variant) const {
  auto found = materials_.find({texture, variant});
  return found == materials_.end() ? nullptr : found->second.ptr();
}

// Null for an unknown id. A whole new image replaces the texture object, so a pointer from before
// may no longer be the one shown.
godot::ImageTexture* MeshLayer::texture(uint32_t id) const {
  auto found = textures_.find(id);
  return found == textures_.end() ? nullptr : found->second.texture.ptr();
}

// Null both for an unknown mesh and for one whose node was freed.
godot::MeshInstance3D* MeshLayer::mesh_node(uint64_t mesh) const {
  auto found = meshes_.find(mesh);
  return found == meshes_.end() ? nullptr : live_node<godot::MeshInstance3D>(found->second.node);
}

// Freed lights are skipped, so the result can be shorter than the list of ids kept.
std::vector<godot::OmniLight3D*> MeshLayer::light_nodes(uint64_t mesh) const {
  std::vector<godot::OmniLight3D*> out;
  if (auto found = lights_.find(mesh); found != lights_.end())
    for (godot::ObjectID id : found->second)
      if (auto* light = live_node<godot::OmniLight3D>(id)) out.push_back(light);
  return out;
}

}  // namespace korvex_godot
