// The process's one link: made by the first korvex_kit_connect with an id and
// never destroyed. Making it hands the frame capture its port
// (capture_port.hpp) and starts the link thread (link_thread.hpp); stopping it
// closes the channel, puts the window back and joins the thread.
#pragma once

#include <string>
#include <string_view>

#include "link.hpp"

namespace korvex_unreal {

// The link, or null before the first connect with an id.
KitLink* kit_link() noexcept;

// korvex_kit_connect: makes the link and starts its thread, once.
void connect_link(std::string_view game_id_bytes);

// korvex_kit_stop: sets the stop flag, closes the channel, puts the window
// back, and waits for the link thread to end (it does within one pass).
void stop_link();

// Tests connect to a discovery table of their own.
void set_discovery_name_for_tests(std::string name);

}  // namespace korvex_unreal
