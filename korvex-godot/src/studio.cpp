// KorvexStudio: edits one router at a time. Reference counted; registered here,
// its methods come with the studio's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexStudio : public godot::Extends<godot::RefCounted> {
 public:
  explicit KorvexStudio(godot::RefCounted* base) : Extends(base) {}
};

}  // namespace

godot::ClassRecord studio_class() {
  return {"KorvexStudio",
          "RefCounted",
          GDEXTENSION_INITIALIZATION_CORE,
          false,
          &godot::make_instance<KorvexStudio, godot::RefCounted>,
          {},
          nullptr,
          {},
          false};
}

}  // namespace korvex_godot
