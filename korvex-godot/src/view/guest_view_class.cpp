// Registers KorvexGuestView: a Node3D with its twelve properties, its methods
// in the order scripts know them, its one signal and the engine callbacks
// it answers (_ready, _process, _unhandled_input, _exit_tree), each running
// through the binding's call frame. What each does is guest_view.cpp's.
#include "guest_view.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot {

namespace {

// Fills in the class from the pointer guest_view_class passes on. The quoted names are the ones
// scripts use, so renaming one breaks the scripts that call it. sleep_link, wake_link and
// stage_link stay unbound: they leave their notices for the scheduler to take, while sleep_game,
// wake_game and set_stage tell them before they return.
void bind(godot::ClassBuilder& b) {
  using V = GuestView;
  // Apart from game_id, whose setter is defined out of line, the setters just store the value;
  // whatever reads a property later sees the newest one.
  b.property("game_id", &V::get_game_id, &V::set_game_id);
  b.property("depth_scale", &V::get_depth_scale, &V::set_depth_scale);
  b.property("collision_source", &V::get_collision_source, &V::set_collision_source);
  b.property("collision_consumer", &V::get_collision_consumer, &V::set_collision_consumer);
  b.property("collision_filter", &V::get_collision_filter, &V::set_collision_filter);
  b.property("collision_wait_for", &V::get_collision_wait_for, &V::set_collision_wait_for);
  b.property("entities_source", &V::get_entities_source, &V::set_entities_source);
  b.property("possess", &V::get_possess, &V::set_possess);
  b.property("screen", &V::get_screen, &V::set_screen);
  b.property("screen_input", &V::get_screen_input, &V::set_screen_input);
  b.property("anticheat", &V::get_anticheat, &V::set_anticheat);
  b.property("settings", &V::get_settings, &V::set_settings);

  b.method("get_status", &V::get_status);
  b.method("get_link_state", &V::get_link_state);
  // Argument names go in the order of the C++ parameters: "kind" names the String, "at" the
  // Transform3D.
  b.method("request_spawn", &V::request_spawn, {"kind", "at"});
  b.method("request_action", &V::request_action, {"entity", "action", "args"});
  // Refused, these answer "no answer yet" and "nothing was being recorded",
  // never an answer of the game's or a recording's count.
  b.method("get_request_result", &V::get_request_result, {"id"}).on_refusal(godot::refusal_minus_one);
  // The answer is a String, so a refusal gives a sentence here, where the integer answers beside
  // it give minus one.
  b.method("record_to", &V::record_to, {"path"}).on_refusal(godot::refusal_sentence);
  b.method("stop_recording", &V::stop_recording).on_refusal(godot::refusal_minus_one);
  b.method("query", &V::query, {"text"});
  b.method("get_query_reply", &V::get_query_reply, {"id"});
  b.method("place_at", &V::place_at, {"at"});
  b.method("is_possessing", &V::is_possessing);
  b.method("set_look", &V::set_look, {"yaw", "pitch"});
  b.method("get_look", &V::get_look);
  b.method("get_screen_texture", &V::get_screen_texture);
  b.method("send_key", &V::send_key, {"scancode", "pressed"});
  b.method("send_mouse_button", &V::send_mouse_button, {"button", "pressed"});
  b.method("get_view", &V::get_view);
  b.method("get_mesh_list", &V::get_mesh_list);
  b.method("get_mesh_stats", &V::get_mesh_stats);
  b.method("sleep_game", &V::sleep_game);
  b.method("wake_game", &V::wake_game);
  b.method("is_asleep", &V::is_asleep);
  b.method("set_sound", &V::set_sound, {"volume", "pan"});
  b.method("get_sound", &V::get_sound);
  b.method("set_stage", &V::set_stage, {"frame_cap", "resolution_scale", "low_priority", "eco"});
  b.method("get_guest_pid", &V::get_guest_pid);
  b.method("get_guest_pose", &V::get_guest_pose);
  b.method("get_stats", &V::get_stats);
  b.method("get_depth_image", &V::get_depth_image);
  b.method("on_frame_post_draw", &V::on_frame_post_draw);

  // Emitted while notices are told, once the view's own call is done, so a handler may free the
  // view.
  b.signal("status_changed", {{"status", godot::Variant::STRING}});
}

}  // namespace

// The record is filled by position, so the order of its values matters. The class registers at
// scene level because its base, Node3D, is a scene class. Each virtual pairs the engine's name and
// hash with a handler, and the handler's parameters have to fit that virtual: process takes the
// delta, unhandled_input the event.
godot::ClassRecord guest_view_class() {
  return {"KorvexGuestView",
          "Node3D",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<GuestView, godot::Node3D>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&GuestView::ready>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&GuestView::process>},
           {"_unhandled_input", HASH_UNHANDLED_INPUT, &godot::virtual_handler<&GuestView::unhandled_input>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&GuestView::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
