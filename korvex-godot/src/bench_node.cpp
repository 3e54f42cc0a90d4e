// KorvexBench: measures running games. Registered here with its whole engine
// surface (methods, properties, the wake_measured signal, engine callbacks)
// and the bodies that live at that surface: is_running and the accessors of
// title and interval_s, which store what they are given unchecked (the
// sampling floor is applied where a run reads the interval). The sampler,
// the wake test and the report come with the bench's own work; until then
// their methods answer as with nothing recorded.
#include <chrono>
#include <optional>

#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexBench : public godot::Extends<godot::Node> {
 public:
  explicit KorvexBench(godot::Node* base) : Extends(base) {}

  bool watch(const godot::String&, godot::Node*) { return false; }
  void start() {}
  bool is_running() const { return started_at_.has_value(); }
  godot::String stop(const godot::String&) {
    started_at_.reset();
    return godot::String();
  }
  godot::String get_summary() const { return godot::String(); }
  godot::Dictionary get_frame_stats() const { return godot::Dictionary(); }
  godot::Dictionary get_spread(const godot::String&, const godot::String&) const { return godot::Dictionary(); }
  bool wake_test(const godot::String&, double) { return false; }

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
  std::optional<std::chrono::steady_clock::time_point> started_at_;
};

void bind(godot::ClassBuilder& b) {
  b.method("watch", &KorvexBench::watch, {"name", "node"});
  b.method("start", &KorvexBench::start);
  b.method("is_running", &KorvexBench::is_running);
  b.method("stop", &KorvexBench::stop, {"out_dir"});
  b.method("get_summary", &KorvexBench::get_summary);
  b.method("get_frame_stats", &KorvexBench::get_frame_stats);
  b.method("get_spread", &KorvexBench::get_spread, {"subject", "metric"});
  b.method("wake_test", &KorvexBench::wake_test, {"name", "sleep_s"});
  b.property("title", &KorvexBench::get_title, &KorvexBench::set_title);
  b.property("interval_s", &KorvexBench::get_interval_s, &KorvexBench::set_interval_s);
  b.signal("wake_measured", {{"game", godot::Variant::STRING}, {"seconds", godot::Variant::FLOAT}});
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
