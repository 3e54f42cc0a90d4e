// A stage for a guest: the engine stand-in with the Korvex extension loaded and
// one KorvexGuestView in its scene tree, driven frame by frame. The view offers
// its game id in the discovery table as in the engine; a guest started beside
// it finds it there. The stage reads back the picture the view shows.
//
//   auto stage = Stage::open({library, "fake.cube", project_folder});
//   start the guest, then:
//   stage->frames_until([&] { return stage->showing(); }, 10s);
//   auto picture = stage->picture();
//   stage->leave();  // the host exits: the guest is told so
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvex/result.hpp"

namespace godot {
class GDExtension;
class Node;
class SceneTree;
}  // namespace godot

namespace korvex_showcase {

struct StageOptions {
  std::string library;            // the extension library
  std::string game_id;            // the game the view offers a channel to; no view (nor addons) when empty
  std::filesystem::path project;  // the host project's folder (made and filled here)
  // When not empty: an entity registry stands beside the view, with one scene
  // prop of the host's own, and the view hands it the guest's entity lists
  // under this source name.
  std::string entities_source;
  // A folder of Lua addons run beside the view by a KorvexLua node over the
  // entity registry (which `entities_source` puts there); none when empty.
  std::filesystem::path addons;
  // When not empty: a collision hub stands in the scene, and the view puts
  // the guest's collision chunks in its store under this source name.
  std::string collision_source;
};

// One source of the registry's table: its name, its entities now, the lists
// applied for it and the entries refused from its latest list.
struct EntitySourceCount {
  std::string name;
  std::int64_t entities = 0;
  std::int64_t lists = 0;
  std::int64_t refused = 0;
  bool operator==(const EntitySourceCount&) const = default;
};

// One picture as the view shows it: colour rows from the top, 4 bytes a pixel
// (RGBA, alpha 0 where the guest drew nothing); depth in metres in front of the
// camera, 0 where nothing was drawn, when the guest sends depth.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<float> depth;  // empty without depth

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
  float metres(std::uint32_t x, std::uint32_t y) const { return depth[std::size_t{y} * width + x]; }
};

struct QueryReply {
  bool ok = false;
  std::string text;
};

class Stage {
 public:
  // Writes the project's files, loads the extension and adds the view to the
  // tree (which offers the game); the error text when any of it fails.
  static korvex::Result<std::unique_ptr<Stage>, std::string> open(const StageOptions& options);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage();  // leaves, then unloads the extension

  // One engine frame of `delta` seconds.
  void frame(double delta = 1.0 / 60);
  // Runs frames (about 60 a second) until `done` holds or `limit` passes;
  // answers whether it held.
  template <class Done>
  bool frames_until(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      paced_frame();
    }
    return true;
  }
  // Runs frames for about `duration`.
  void run_for(std::chrono::milliseconds duration);

  std::string status() const;
  std::string link_state() const;
  bool showing() const { return link_state() == "showing"; }
  std::int64_t frames_shown() const;
  std::int64_t guest_pid() const;
  // A number of the view's statistics ("frames_shown", "entity_lists_in", ...); 0 when absent.
  std::int64_t stat(const std::string& key) const;
  // The name of the channel the view offers its guest.
  std::string channel_name() const;

  // The picture the view shows now, or none before the first.
  std::optional<Picture> picture() const;
  // The picture a KorvexGuestView of this stage shows now, or none.
  static std::optional<Picture> picture_of(godot::Node* view);

  // Asks the guest through the view; the request id, 0 when no guest is there.
  std::int64_t query(const std::string& text);
  // The guest's answer to a query once it has come (taken once).
  std::optional<QueryReply> query_reply(std::int64_t id);

  // Asks the guest to run an action on one of its entities; the request id, 0
  // when no guest is there.
  std::int64_t request_action(std::int64_t entity, const std::string& action, const std::vector<float>& args);
  // The guest's answer: 1 done, 0 refused, -1 not yet answered.
  std::int64_t request_result(std::int64_t id) const;

  // The view leaves the tree: the host tells the guest it is exiting and
  // takes back its offer. Further frames do nothing for the guest.
  void leave();

  // The registry's sources as its get_stats gives them (byte order of their
  // names); empty without a registry.
  std::vector<EntitySourceCount> entity_sources() const;
  // The registry node, or null without one.
  godot::Node* registry() const { return registry_; }
  // The collision hub's get_stats as the engine's str() writes it, and the
  // number of chunks it holds as bodies; none and 0 without a hub.
  std::optional<std::string> collision_stats() const;
  std::int64_t imported_chunks() const;
  // Puts a current 3D camera at this place (moves it when there is one).
  void place_camera(float x, float y, float z);
  // The view node, or null without one.
  godot::Node* view() const { return view_; }
  // The scene tree, for the nodes a caller adds beside the view.
  godot::SceneTree& tree() const { return *tree_; }

  // The engine's print and error lines since the previous call.
  std::vector<std::string> new_output();

 private:
  Stage() = default;
  void paced_frame();

  std::unique_ptr<godot::GDExtension> library_;
  std::unique_ptr<godot::SceneTree> tree_;
  godot::Node* view_ = nullptr;
  godot::Node* registry_ = nullptr;
  godot::Node* hub_ = nullptr;
  godot::Node* camera_ = nullptr;
  std::string game_id_;
  std::size_t output_seen_ = 0;
};

}  // namespace korvex_showcase
