// KorvexCollisionHub: owns the collision data that the views read and write.
// Registered here with its engine callbacks; its store, methods and views come
// with the hub's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexCollisionHub : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexCollisionHub(godot::Node3D* base) : Extends(base) {}
  void ready() {}
  void input(godot::InputEvent*) {}
  void process(double) { ++process_steps_; }
  void exit_tree() {}

 private:
  uint64_t process_steps_ = 0;
  bool debug_view_shown_ = false;
};

}  // namespace

godot::ClassRecord collision_hub_class() {
  return {"KorvexCollisionHub", "Node3D", GDEXTENSION_INITIALIZATION_SCENE, false,
          &godot::make_instance<KorvexCollisionHub, godot::Node3D>,
          {{"_ready", kHashReady, &godot::virtual_handler<&KorvexCollisionHub::ready>},
           {"_input", kHashInput, &godot::virtual_handler<&KorvexCollisionHub::input>},
           {"_process", kHashProcess, &godot::virtual_handler<&KorvexCollisionHub::process>},
           {"_exit_tree", kHashExitTree, &godot::virtual_handler<&KorvexCollisionHub::exit_tree>}},
          nullptr, {}, false};
}

}  // namespace korvex_godot
