/*
 * Creates the shared Input object on first use and never deletes it.
 */
#include "godot/input.hpp"

namespace godot {

Input* Input::get_singleton() {
  static auto* input = new Input;
  return input;
}

}  // namespace godot
