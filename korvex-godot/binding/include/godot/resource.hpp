// The engine's classes come from one generated header (godot/object.hpp);
// this name is kept for the sources that include it.
#pragma once

#include "godot/object.hpp"
