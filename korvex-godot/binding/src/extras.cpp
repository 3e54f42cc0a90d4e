// Members of engine classes that the engine's interface gives rather than a
// method bind: an image's pixels in place.
#include "godot/gen/classes.hpp"
#include "godot/interface.hpp"

namespace godot {

uint8_t* Image::ptrw() { return detail::gde().image_ptrw(_owner); }

const uint8_t* Image::ptr() const { return detail::gde().image_ptr(_owner); }

}  // namespace godot
