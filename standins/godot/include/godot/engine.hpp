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

// A resource id of a server.
struct RID {
  uint64_t id = 0;
};

class RenderingDevice : public Object {
  GDSTANDIN_CLASS(RenderingDevice, Object)
 public:
  enum DriverResource { DRIVER_RESOURCE_LOGICAL_DEVICE = 0, DRIVER_RESOURCE_COMMAND_QUEUE = 3 };
  // The native object behind a resource; 0 when there is none.
  uint64_t get_driver_resource(DriverResource resource, RID rid, uint64_t index) const;
  // Stand-in control: the value answered for a resource.
  void standin_set_driver_resource(DriverResource resource, uint64_t value);

 private:
  uint64_t device_ = 0;
  uint64_t queue_ = 0;
};

class RenderingServer : public Object {
  GDSTANDIN_CLASS(RenderingServer, Object)
 public:
  static RenderingServer* get_singleton();
  RenderingServer();
  // The rendering device, or null for a renderer without one (Compatibility).
  RenderingDevice* get_rendering_device() const { return has_device_ ? device_ : nullptr; }
  String get_current_rendering_driver_name() const { return driver_; }
  // Stand-in control: the renderer the engine runs with. By default the
  // Direct3D 12 driver with a device whose logical device is the platform
  // layer's stand-in device, and which gives no command queue.
  void standin_set_renderer(const String& driver, bool has_device);

 private:
  String driver_ = "d3d12";
  bool has_device_ = true;
  RenderingDevice* device_;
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

// Whether the engine runs as the editor: runtime extension classes then stay
// inert placeholders (none of their engine callbacks run).
bool is_editor_hint();
void set_editor_hint(bool editor);

// The level that the engine is initializing right now (-1 outside of it).
int current_initialization_level();

// Whether the caller runs on the engine's main thread (the thread that first
// touched the engine).
bool is_main_thread();

}  // namespace godot
