// KorvexSessions: static methods for the games on this PC, setup and undo,
// scenarios, devices, addons, starting and closing games. Registered here as an
// abstract class; its methods come with the sessions' own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {

godot::ClassRecord sessions_class() {
  return {"KorvexSessions", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, nullptr, {}, false};
}

}  // namespace korvex_godot
