// Members of engine classes that the engine's interface gives rather than a
// method bind: an image's pixels in place (none of an image the engine freed).
#include "godot/gen/classes.hpp"
#include "godot/interface.hpp"

namespace godot {

uint8_t* Image::ptrw() { return _owner ? detail::gde().image_ptrw(_owner) : nullptr; }

const uint8_t* Image::ptr() const { return _owner ? detail::gde().image_ptr(_owner) : nullptr; }

}  // namespace godot
