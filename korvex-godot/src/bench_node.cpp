// KorvexBench: measures sessions. Registered here with its properties and
// engine callbacks; the sampler and its methods come with the bench's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexBench : public godot::Extends<godot::Node> {
 public:
  explicit KorvexBench(godot::Node* base) : Extends(base) {}

  godot::String get_title() const { return title_; }
  void set_title(const godot::String& title) { title_ = title; }
  double get_interval_s() const { return interval_s_; }
  void set_interval_s(double seconds) { interval_s_ = seconds; }

  void ready() {}  // nothing of its own
  void process(double) {}
  void exit_tree() {}

 private:
  godot::String title_;
  double interval_s_ = 1.0;
  double next_sample_at_ = 0.0;  // the first sample is due at once
};

void bind(godot::ClassBuilder& b) {
  b.property("title", &KorvexBench::get_title, &KorvexBench::set_title);
  b.property("interval_s", &KorvexBench::get_interval_s, &KorvexBench::set_interval_s);
}

}  // namespace

godot::ClassRecord bench_class() {
  return {"KorvexBench",
          "Node",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexBench, godot::Node>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexBench::ready>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexBench::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexBench::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
