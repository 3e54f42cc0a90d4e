// Where a service's lines for the player go when it has no answer to give
// them in: the engine's output for the engine's classes, a list in tests.
// A sink may be called from a thread the service started.
#pragma once

#include <functional>
#include <string>

namespace korvex_host {

using LineSink = std::function<void(const std::string&)>;

}  // namespace korvex_host
