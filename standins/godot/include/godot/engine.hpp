// The engine process of the stand-in: its singletons (OS, RenderingServer) and
// the extension loader, which loads a library, calls its entry and runs the
// initialization levels.
#pragma once

#include <string>
#include <vector>

#include "godot/object.hpp"

namespace godot {

class OS {
 public:
  static OS* get_singleton();
  // The arguments the engine leaves to the project (after "--").
  const std::vector<String>& get_cmdline_user_args() const { return user_args_; }
  void set_cmdline_user_args(std::vector<String> args) { user_args_ = std::move(args); }

 private:
  std::vector<String> user_args_;
};

class RenderingServer : public Object {
  GDSTANDIN_CLASS(RenderingServer, Object)
 public:
  static RenderingServer* get_singleton();
  RenderingServer();
};

// One loaded extension library.
class GDExtension {
 public:
  GDExtension() = default;
  GDExtension(const GDExtension&) = delete;
  GDExtension& operator=(const GDExtension&) = delete;
  ~GDExtension();  // de-initializes and unloads

  // Loads the library and calls its entry symbol; the error text on failure.
  String open(const String& path, const String& entry_symbol);
  // Runs initialize for every level from Core to Editor that is at or above
  // the library's minimum level (Editor only when `editor`).
  void initialize(bool editor = false);
  // Runs deinitialize for the levels initialized, in reverse order.
  void deinitialize();
  // Unloads the library (de-initializing first when needed).
  void close();

  const GDExtensionInitialization& initialization() const { return init_; }
  int current_level() const { return current_level_; }
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  GDExtensionInitialization init_{};
  int current_level_ = -1;  // the highest initialized level
};

// The level that the engine is initializing right now (-1 outside of it).
int current_initialization_level();

// Whether the caller runs on the engine's main thread (the thread that first
// touched the engine).
bool is_main_thread();

}  // namespace godot
