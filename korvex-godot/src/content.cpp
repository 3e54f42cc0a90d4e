// KorvexContent: static methods for packages, installed content, hubs and the
// feed. Registered here as an abstract class; its methods come with the
// content node's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {

godot::ClassRecord content_class() {
  return {"KorvexContent", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, nullptr, {}, false};
}

}  // namespace korvex_godot
