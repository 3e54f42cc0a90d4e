// KorvexScheduler: which watched games may sleep, the RAM guard, frame caps and
// efficiency mode. Registered here with its property and engine callbacks; its
// methods and its tick come with the scheduler's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexScheduler : public godot::Extends<godot::Node> {
 public:
  explicit KorvexScheduler(godot::Node* base) : Extends(base) {}

  double get_ram_override_gb() const { return ram_override_gb_; }
  void set_ram_override_gb(double gigabytes) { ram_override_gb_ = gigabytes; }

  void ready() {}  // nothing of its own
  void process(double) {}
  void exit_tree() {}

 private:
  double ram_override_gb_ = -1.0;  // negative: the measured figure is used
};

void bind(godot::ClassBuilder& b) {
  b.property("ram_override_gb", &KorvexScheduler::get_ram_override_gb, &KorvexScheduler::set_ram_override_gb);
}

}  // namespace

godot::ClassRecord scheduler_class() {
  return {"KorvexScheduler",
          "Node",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexScheduler, godot::Node>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexScheduler::ready>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexScheduler::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexScheduler::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
