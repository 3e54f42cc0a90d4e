// The engine process of the stand-in: its singletons (OS, RenderingServer) and
// the extension loader, which loads a library, calls its entry and runs the
// initialization levels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "godot/math.hpp"
#include "godot/object.hpp"

namespace godot {

// The engine's key codes (the stand-in names none of its own).
enum Key : int64_t { KEY_NONE = 0 };

class OS {
 public:
  static OS* get_singleton();
  // The arguments the engine leaves to the project (after "--").
  PackedStringArray get_cmdline_user_args() const { return PackedStringArray{user_args_}; }
  void set_cmdline_user_args(std::vector<String> args) { user_args_ = std::move(args); }
  // The engine's name of a key code ("A", "Space", "Escape", "F1"); the code
  // in decimal for keys the stand-in does not name.
  String get_keycode_string(Key code) const;

 private:
  std::vector<String> user_args_;
};

// The project's settings; here only the mapping of project paths to folders.
class ProjectSettings {
 public:
  static ProjectSettings* get_singleton();
  // "res://x" is x in the open project's folder (ResourceLoader's); any other
  // path comes back unchanged.
  String globalize_path(const String& path) const;
};

// A resource id of a server.
struct RID {
  uint64_t id = 0;
  bool is_valid() const { return id != 0; }
};

// The engine's frame counters.
class Engine {
 public:
  static Engine* get_singleton();
  // Frames drawn so far (the stand-in's scene tree counts one per frame).
  // A 32-bit integer, as the engine gives it.
  int32_t get_frames_drawn() const { return int32_t(frames_drawn_); }
  void standin_frame_drawn() { ++frames_drawn_; }

 private:
  uint64_t frames_drawn_ = 0;
};

// Texture description and view of RenderingDevice::texture_create.
class RDTextureFormat : public RefCounted {
  GDSTANDIN_CLASS(RDTextureFormat, RefCounted)
 public:
  int64_t format = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  uint64_t usage_bits = 0;
  void set_format(int64_t f) { format = f; }
  void set_width(uint32_t w) { width = w; }
  void set_height(uint32_t h) { height = h; }
  void set_usage_bits(uint64_t u) { usage_bits = u; }
};

class RDTextureView : public RefCounted {
  GDSTANDIN_CLASS(RDTextureView, RefCounted)
};

class RenderingDevice : public Object {
  GDSTANDIN_CLASS(RenderingDevice, Object)
 public:
  enum DriverResource { DRIVER_RESOURCE_LOGICAL_DEVICE = 0, DRIVER_RESOURCE_COMMAND_QUEUE = 3 };
  enum TextureType { TEXTURE_TYPE_2D = 1 };
  enum TextureSamples { TEXTURE_SAMPLES_1 = 0 };
  enum DataFormat { DATA_FORMAT_R8G8B8A8_UNORM = 36, DATA_FORMAT_B8G8R8A8_UNORM = 43, DATA_FORMAT_R32_SFLOAT = 99 };
  enum TextureUsageBits {
    TEXTURE_USAGE_SAMPLING_BIT = 1,
    TEXTURE_USAGE_CAN_UPDATE_BIT = 64,
    TEXTURE_USAGE_CAN_COPY_FROM_BIT = 128,
    TEXTURE_USAGE_CAN_COPY_TO_BIT = 256,
  };

  // A texture over a native shared texture (here: the platform layer's
  // stand-in texture); a zero RID when the native texture does not match the
  // size and format asked for.
  RID texture_create_from_extension(TextureType type, DataFormat format, TextureSamples samples, uint64_t usage,
                                    uint64_t image, uint64_t width, uint64_t height, uint64_t depth, uint64_t layers,
                                    uint64_t mipmaps);
  RID texture_create(const Ref<RDTextureFormat>& format, const Ref<RDTextureView>& view);
  Error texture_update(RID texture, uint32_t layer, const PackedByteArray& data);
  // Copies a region; refused when it leaves either texture.
  Error texture_copy(RID from, RID to, Vector3 from_pos, Vector3 to_pos, Vector3 size, uint32_t src_mipmap,
                     uint32_t dst_mipmap, uint32_t src_layer, uint32_t dst_layer);
  PackedByteArray texture_get_data(RID texture, uint32_t layer);
  // The texture's format, size and usage; null for an unknown texture.
  Ref<RDTextureFormat> texture_get_format(RID texture) const;
  void free_rid(RID rid);
  // Stand-in view: textures alive and copies made.
  size_t standin_texture_count() const { return textures_.size(); }
  uint64_t standin_copies() const { return copies_; }

 private:
  struct Texture {
    uint32_t width = 0, height = 0;
    int64_t format = 0;
    void* native = nullptr;  // a stand-in shared texture (one reference held), or none
    std::vector<uint8_t> data;
  };
  std::map<uint64_t, Texture> textures_;
  uint64_t next_rid_ = 1;
  uint64_t copies_ = 0;

 public:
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
  // Stand-in control: whether the device gives the engine's command queue (the
  // platform layer's stand-in queue); by default it gives none.
  void standin_set_command_queue(bool give);
  // Stand-in control: a paused GPU runs nothing that was queued.
  void standin_set_gpu_paused(bool paused) { gpu_paused_ = paused; }
  // The engine draws a frame: the GPU runs everything queued before it, so a
  // signal queued after frame N has run once frame N + 1 is drawn.
  void standin_frame_drawn();

 private:
  String driver_ = "d3d12";
  bool has_device_ = true;
  bool gpu_paused_ = false;
  RenderingDevice* device_;
  void* queue_ = nullptr;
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
