/*
 * Plays the engine's side for a GDExtension library: it opens the library, hands it interface
 * functions by name and runs its initialization levels. Calls from the extension end up in
 * ClassDB, where a class must be registered before its methods, and a property's getter and setter
 * before the property. The level being run sits in a variable shared by the whole file, so that
 * register_class can pass it on. The file also holds process-wide singletons and a rendering
 * device whose textures are either byte buffers owned here or adopted native textures.
 */
#include "godot/engine.hpp"

#include <cstring>
#include <thread>
#include <unordered_map>

#include "godot/class_db.hpp"
#include "godot/output.hpp"
#include "godot/resource.hpp"
#include "platform.hpp"

namespace godot {

namespace {

// Set during static initialization, so whichever thread runs that counts as the main thread for
// is_main_thread().
const std::thread::id main_thread_id = std::this_thread::get_id();
// Holds a level only while that level's callback runs, and -1 otherwise; GDExtension::initialize
// and deinitialize set and reset it.
int initialization_level = -1;
bool editor_hint = false;

// Null name, class name and hint pointers become empty text, because building a string from a null
// pointer is undefined. With a count of 0 the infos pointer is not read.
std::vector<PropertyInfo> copy_properties(const GDExtensionPropertyInfo* infos, int64_t count) {
  std::vector<PropertyInfo> out;
  for (int64_t i = 0; i < count; ++i) {
    const auto& p = infos[i];
    out.push_back({Variant::Type(p.type), p.name ? p.name : "", p.class_name ? p.class_name : "", p.hint,
                   p.hint_string ? p.hint_string : "", p.usage});
  }
  return out;
}

// Only the library that registered a class may extend it. The error is printed here, so callers
// just return when they get null.
ExtensionClass* find_for(void* library, const char* name) {
  ExtensionClass* c = ClassDB::get_extension_class(name);
  if (!c || c->library != library) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       String("Extension class '") + name + "' is not registered by this library.");
    return nullptr;
  }
  return c;
}

// ---- The interface functions an extension finds by name ----

void register_class(GDExtensionClassLibraryPtr library, const char* name, const char* parent,
                    const GDExtensionClassCreationInfo* info) {
  ClassDB::register_extension_class(library, name, parent, *info, initialization_level);
}

// The record is filled completely before the duplicate check. A second method of the same name is
// reported and dropped, and the first one stays in place.
void register_method(GDExtensionClassLibraryPtr library, const char* klass, const GDExtensionClassMethodInfo* m) {
  ExtensionClass* c = find_for(library, klass);
  if (!c) return;
  MethodInfo info;
  info.name = m->name;
  info.flags = m->method_flags;
  info.has_return = m->has_return_value;
  // The return info is read only when the method declares a return value. A count of 1 gives
  // exactly one element, so index 0 exists.
  if (m->has_return_value) info.return_info = copy_properties(&m->return_value_info, 1)[0];
  info.return_metadata = m->return_value_metadata;
  info.arguments = copy_properties(m->arguments_info, m->argument_count);
  // A missing metadata table gives 0 for each argument, which keeps arguments_metadata as long as
  // the argument count.
  for (uint32_t i = 0; i < m->argument_count; ++i)
    info.arguments_metadata.push_back(m->arguments_metadata ? m->arguments_metadata[i] : 0);
  info.userdata = m->method_userdata;
  info.call = m->call_func;
  info.ptrcall = m->ptrcall_func;
  if (c->find_method(info.name)) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Method '" + info.name + "' of '" + c->name + "' is already registered.");
    return;
  }
  c->methods.push_back(std::move(info));
}

void register_property(GDExtensionClassLibraryPtr library, const char* klass, const GDExtensionPropertyInfo* p,
                       const char* setter, const char* getter) {
  ExtensionClass* c = find_for(library, klass);
  if (!c) return;
  PropertyEntry entry{copy_properties(p, 1)[0], setter, getter};
  // Both accessors must already be methods of this class, so an extension has to register its
  // methods before the properties that use them.
  if (!c->find_method(entry.getter) || !c->find_method(entry.setter)) {
    engine_error_print(
        __func__, __FILE__, __LINE__,
        "Property '" + entry.info.name + "' of '" + c->name + "' names a getter or setter that does not exist.");
    return;
  }
  c->properties.push_back(std::move(entry));
}

void register_signal(GDExtensionClassLibraryPtr library, const char* klass, const char* signal,
                     const GDExtensionPropertyInfo* args, int64_t count) {
  ExtensionClass* c = find_for(library, klass);
  if (!c) return;
  c->signals.push_back({signal, copy_properties(args, count)});
}

void unregister_class(GDExtensionClassLibraryPtr library, const char* name) {
  ClassDB::unregister_extension_class(library, name);
}

GDExtensionObjectPtr construct_object(const char* klass) { return ClassDB::construct_engine_object(klass); }

// The object and the class record must both exist before the instance is attached; if either is
// missing, the object is left as it was.
void set_instance(GDExtensionObjectPtr object, const char* klass, GDExtensionClassInstancePtr instance) {
  ExtensionClass* c = ClassDB::get_extension_class(klass);
  if (!object || !c) {
    engine_error_print(__func__, __FILE__, __LINE__, String("Can't attach an instance of '") + klass + "'.");
    return;
  }
  static_cast<Object*>(object)->_set_extension(c, instance);
}

void notify_postinitialize(GDExtensionObjectPtr object) {
  static_cast<Object*>(object)->notification(Object::NOTIFICATION_POSTINITIALIZE);
}

void print_line(const char* text) { engine_print(text); }

// Differs from print_warning only in the last flag passed to engine_error_print. The unnamed last
// parameter is ignored in both.
void print_error(const char* text, const char* function, const char* file, int32_t line, GDExtensionBool) {
  engine_error_print(function, file, line, text, false);
}

void print_warning(const char* text, const char* function, const char* file, int32_t line, GDExtensionBool) {
  engine_error_print(function, file, line, text, true);
}

GDExtensionBool main_thread() { return is_main_thread(); }

// The casts erase each function's real signature, and a caller has to cast back to exactly that
// signature before calling. Changing a parameter list above therefore breaks extensions without
// any compile error here. An unknown name gives null.
GDExtensionInterfaceFunctionPtr get_proc_address(const char* name) {
  static const std::unordered_map<std::string, GDExtensionInterfaceFunctionPtr> functions = {
      {"classdb_register_extension_class", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_class)},
      {"classdb_register_extension_class_method", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_method)},
      {"classdb_register_extension_class_property",
       reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_property)},
      {"classdb_register_extension_class_signal", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_signal)},
      {"classdb_unregister_extension_class", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&unregister_class)},
      {"classdb_construct_object", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&construct_object)},
      {"object_set_instance", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&set_instance)},
      {"object_notify_postinitialize", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&notify_postinitialize)},
      {"print_line", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&print_line)},
      {"print_error", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&print_error)},
      {"print_warning", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&print_warning)},
      {"is_main_thread", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&main_thread)},
  };
  // A null name is replaced first, since converting it to the map's std::string key would be
  // undefined.
  auto found = functions.find(name ? name : "");
  return found == functions.end() ? nullptr : found->second;
}

}  // namespace

bool is_editor_hint() { return editor_hint; }
void set_editor_hint(bool editor) { editor_hint = editor; }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }
int current_initialization_level() { return initialization_level; }

// Created on first use and never deleted, so the pointer stays valid even while other statics are
// destroyed at exit. The other singletons in this file work the same way.
OS* OS::get_singleton() {
  static auto* os = new OS;
  return os;
}

String OS::get_keycode_string(Key code) const {
  // Key codes of capital letters and digits equal their ASCII values, so code 65 gives "A".
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return String(std::string(1, char(code)));
  static const std::map<int64_t, const char*> names = {
      {32, "Space"},       {0x400001, "Escape"}, {0x400002, "Tab"},  {0x400004, "Backspace"},
      {0x400005, "Enter"}, {0x40000F, "Left"},   {0x400010, "Up"},   {0x400011, "Right"},
      {0x400012, "Down"},  {0x400025, "Shift"},  {0x400026, "Ctrl"}, {0x400028, "Alt"},
  };
  if (const auto it = names.find(code); it != names.end()) return it->second;
  // The function keys are consecutive codes, so the number is computed: 0x400018 - 0x400016 + 1 =
  // 3 gives "F3", and the upper bound 0x400021 gives "F12".
  if (code >= 0x400016 && code <= 0x400021) return String("F" + std::to_string(code - 0x400016 + 1));
  // A code without a name comes back as its decimal digits, for example 33 as "33".
  return String(std::to_string(code));
}

ProjectSettings* ProjectSettings::get_singleton() {
  static auto* settings = new ProjectSettings;
  return settings;
}

String ProjectSettings::globalize_path(const String& path) const {
  const std::string& p = path.utf8();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (p.rfind("res://", 0) != 0) return path;
  return String(ResourceLoader::get_singleton()->get_project_folder().utf8() + "/" + p.substr(6));
}

RenderingServer::RenderingServer() : device_(new RenderingDevice) {
  // The engine's Direct3D 12 device (src/posix/, src/win/), which lives as
  // long as the process.
  device_->standin_set_driver_resource(RenderingDevice::DRIVER_RESOURCE_LOGICAL_DEVICE,
                                       reinterpret_cast<uint64_t>(platform::engine_device()));
  // Its command queue, handed out only when a test asks for it.
  queue_ = platform::engine_queue();
}

void RenderingServer::standin_set_renderer(const String& driver, bool has_device) {
  driver_ = driver;
  has_device_ = has_device;
}

// Passing false clears only the device's value. The server keeps its own queue_, so
// standin_frame_drawn goes on running the queue either way.
void RenderingServer::standin_set_command_queue(bool give) {
  device_->standin_set_driver_resource(RenderingDevice::DRIVER_RESOURCE_COMMAND_QUEUE,
                                       give ? reinterpret_cast<uint64_t>(queue_) : 0);
}

// SceneTree::process_frame calls this after the nodes are processed and before it emits
// frame_post_draw. While the GPU is paused the queue is not run, so its work stays pending.
void RenderingServer::standin_frame_drawn() {
  if (!gpu_paused_ && queue_) platform::run_queue(queue_);
}

// The RID and the index play no part in the answer. A kind of resource not listed here gives 0.
uint64_t RenderingDevice::get_driver_resource(DriverResource resource, RID, uint64_t) const {
  switch (resource) {
    case DRIVER_RESOURCE_LOGICAL_DEVICE: return device_;
    case DRIVER_RESOURCE_COMMAND_QUEUE: return queue_;
  }
  return 0;
}

void RenderingDevice::standin_set_driver_resource(DriverResource resource, uint64_t value) {
  if (resource == DRIVER_RESOURCE_LOGICAL_DEVICE) device_ = value;
  if (resource == DRIVER_RESOURCE_COMMAND_QUEUE) queue_ = value;
}

RenderingServer* RenderingServer::get_singleton() {
  static auto* server = new RenderingServer;  // lives for the whole process
  return server;
}

// ---- GDExtension ----

GDExtension::~GDExtension() { close(); }

// Returns an empty string on success and the problem as text otherwise. Each failure after loading
// closes the library and clears handle_, so open can be called again.
String GDExtension::open(const String& path, const String& entry_symbol) {
  if (handle_) return "the library is already open";
  std::string problem;
  handle_ = platform::open_library(path.utf8(), problem);
  if (!handle_) return String(problem);
  auto entry =
      reinterpret_cast<GDExtensionInitializationFunction>(platform::library_function(handle_, entry_symbol.c_str()));
  if (!entry) {
    platform::close_library(handle_);
    handle_ = nullptr;
    return "no entry symbol " + entry_symbol + " in " + path;
  }
  // Clearing the structure first makes the check below meaningful: an entry that reports success
  // but sets no initialize callback is then caught by the null pointer. The address of this object
  // serves as the library token that find_for later compares, so the object must stay at the same
  // address while its classes are registered.
  init_ = {};
  if (!entry(&get_proc_address, this, &init_) || !init_.initialize) {
    platform::close_library(handle_);
    handle_ = nullptr;
    return "the entry of " + path + " failed";
  }
  return "";
}

// Continues after the last level reached, so levels are not repeated. After a scene run has ended
// at level 2, a call with editor set runs only level 3.
void GDExtension::initialize(bool editor) {
  if (!handle_) return;
  int top = editor ? GDEXTENSION_INITIALIZATION_EDITOR : GDEXTENSION_INITIALIZATION_SCENE;
  for (int level = current_level_ + 1; level <= top; ++level) {
    // Levels below the extension's minimum get no callback but still count as reached, which keeps
    // current_level_ in step.
    if (level >= int(init_.minimum_initialization_level)) {
      initialization_level = level;
      init_.initialize(init_.userdata, GDExtensionInitializationLevel(level));
      initialization_level = -1;
    }
    current_level_ = level;
  }
}

// Runs the levels in the opposite order, from the last one reached down to 0. The deinitialize
// callback is optional, unlike initialize, which open insists on.
void GDExtension::deinitialize() {
  if (!handle_) return;
  for (int level = current_level_; level >= 0; --level) {
    if (level >= int(init_.minimum_initialization_level) && init_.deinitialize) {
      initialization_level = level;
      init_.deinitialize(init_.userdata, GDExtensionInitializationLevel(level));
      initialization_level = -1;
    }
    // The mark ends at -1, so a second call does nothing and a later initialize starts over from
    // level 0.
    current_level_ = level - 1;
  }
}

// The levels have to be undone before unloading, because the callbacks are code inside the
// library. Clearing handle_ makes a repeated close, such as the destructor's, return at once.
void GDExtension::close() {
  if (!handle_) return;
  deinitialize();
  platform::close_library(handle_);
  handle_ = nullptr;
}

// ---- RenderingDevice textures ----

namespace {

// A result of 0 marks an unsupported format, and both create functions refuse it. The supported
// formats all take 4 bytes, and the size and offset sums further down use a plain 4, so adding a
// format of another size means changing those as well.
uint32_t bytes_per_pixel(int64_t format) {
  switch (format) {
    case RenderingDevice::DATA_FORMAT_R8G8B8A8_UNORM:
    case RenderingDevice::DATA_FORMAT_B8G8R8A8_UNORM:
    case RenderingDevice::DATA_FORMAT_R32_SFLOAT: return 4;
    default: return 0;
  }
}

// The DXGI number a stand-in shared texture carries for an engine format.
uint32_t dxgi_format(int64_t format) {
  // Must list the same formats as bytes_per_pixel, since texture_create_from_extension checks only
  // that function before it uses this number.
  switch (format) {
    case RenderingDevice::DATA_FORMAT_R8G8B8A8_UNORM: return 28;
    case RenderingDevice::DATA_FORMAT_B8G8R8A8_UNORM: return 87;
    case RenderingDevice::DATA_FORMAT_R32_SFLOAT: return 41;
    default: return 0;
  }
}

}  // namespace

Engine* Engine::get_singleton() {
  static auto* engine = new Engine;
  return engine;
}

// Wraps an existing native image as a texture without copying its pixels. Its data buffer stays
// empty, so it can be the source of texture_copy, but texture_update, texture_get_data and copies
// into it are refused. A refused request returns a default RID.
RID RenderingDevice::texture_create_from_extension(TextureType type, DataFormat format, TextureSamples samples,
                                                   uint64_t, uint64_t image, uint64_t width, uint64_t height,
                                                   uint64_t depth, uint64_t layers, uint64_t mipmaps) {
  if (type != TEXTURE_TYPE_2D || samples != TEXTURE_SAMPLES_1 || depth != 1 || layers != 1 || mipmaps != 1 ||
      image == 0 || bytes_per_pixel(format) == 0)
    return RID();
  auto native = platform::adopt_texture(image, width, height, dxgi_format(format));
  if (!native.object) return RID();
  Texture t;
  t.width = uint32_t(width);
  t.height = uint32_t(height);
  t.format = format;
  t.native = native.object;
  // Ids only count up, so a RID that has been freed does not come to mean a newer texture.
  const uint64_t id = next_rid_++;
  textures_[id] = std::move(t);
  return RID{id};
}

RID RenderingDevice::texture_create(const Ref<RDTextureFormat>& format, const Ref<RDTextureView>&) {
  // Each side must be between 1 and 16384 pixels, and a null format is tested first because the
  // other conditions read through it.
  if (format.is_null() || bytes_per_pixel(format->format) == 0 || format->width == 0 || format->height == 0 ||
      format->width > 16384 || format->height > 16384)
    return RID();
  Texture t;
  t.width = format->width;
  t.height = format->height;
  t.format = format->format;
  // The buffer starts out zeroed and tightly packed; a texture of 2 by 3 pixels takes 2 * 3 * 4 =
  // 24 bytes.
  t.data.assign(uint64_t(t.width) * t.height * 4, 0);
  const uint64_t id = next_rid_++;
  textures_[id] = std::move(t);
  return RID{id};
}

// Replaces the whole texture, so the data must have exactly the size of the existing buffer.
// Adopted native textures are refused.
Error RenderingDevice::texture_update(RID texture, uint32_t layer, const PackedByteArray& packed) {
  const std::vector<uint8_t>& data = packed.data;
  auto found = textures_.find(texture.id);
  if (found == textures_.end() || layer != 0 || found->second.native || data.size() != found->second.data.size())
    return ERR_INVALID_PARAMETER;
  found->second.data = data;
  return OK;
}

// Copies a rectangle on the CPU, straight into the destination's buffer. The formats must match
// because bytes are moved without conversion. The z components and the mipmap arguments are
// ignored.
Error RenderingDevice::texture_copy(RID from, RID to, Vector3 from_pos, Vector3 to_pos, Vector3 size, uint32_t,
                                    uint32_t, uint32_t src_layer, uint32_t dst_layer) {
  auto src = textures_.find(from.id);
  auto dst = textures_.find(to.id);
  if (src == textures_.end() || dst == textures_.end() || dst->second.native || src_layer != 0 || dst_layer != 0 ||
      src->second.format != dst->second.format)
    return ERR_INVALID_PARAMETER;
  // A rectangle may touch the edge: position 6 plus extent 2 fits a width of 8, while position 7
  // does not. An extent of 0 also passes; the copy then moves nothing and still returns OK.
  const auto fits = [](const Vector3& pos, const Vector3& extent, const Texture& t) {
    return pos.x >= 0 && pos.y >= 0 && extent.x >= 0 && extent.y >= 0 && pos.x + extent.x <= t.width &&
           pos.y + extent.y <= t.height;
  };
  if (!fits(from_pos, size, src->second) || !fits(to_pos, size, dst->second)) return ERR_INVALID_PARAMETER;
  const uint32_t w = uint32_t(size.x), h = uint32_t(size.y);
  const uint32_t sx = uint32_t(from_pos.x), sy = uint32_t(from_pos.y), dx = uint32_t(to_pos.x), dy = uint32_t(to_pos.y);
  const uint8_t* source;
  uint64_t source_pitch;
  // Rows of a native texture may be padded, so their distance comes from the platform layer; rows
  // in an owned buffer follow each other without gaps.
  if (src->second.native) {
    auto native = platform::texture_pixels(src->second.native);
    source = native.pixels;
    source_pitch = native.row_pitch;
  } else {
    source = src->second.data.data();
    source_pitch = uint64_t(src->second.width) * 4;
  }
  // Rows are copied one by one because the two pitches can differ. In a destination 8 pixels wide,
  // the rectangle at x 2, y 1 starts at byte (1 * 8 + 2) * 4 = 40.
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(dst->second.data.data() + (uint64_t(dy + row) * dst->second.width + dx) * 4,
                source + uint64_t(sy + row) * source_pitch + uint64_t(sx) * 4, uint64_t(w) * 4);
  // Counts only copies that passed the checks.
  ++copies_;
  return OK;
}

// An unknown id, a layer other than 0 and a native texture all give an empty array.
PackedByteArray RenderingDevice::texture_get_data(RID texture, uint32_t layer) {
  auto found = textures_.find(texture.id);
  if (found == textures_.end() || layer != 0 || found->second.native) return {};
  return PackedByteArray{found->second.data};
}

// Works for native textures too, since size and format are kept for both kinds. An unknown id
// gives a null reference.
Ref<RDTextureFormat> RenderingDevice::texture_get_format(RID texture) const {
  auto found = textures_.find(texture.id);
  if (found == textures_.end()) return Ref<RDTextureFormat>();
  Ref<RDTextureFormat> format = Ref<RDTextureFormat>::make();
  format->set_format(found->second.format);
  format->set_width(found->second.width);
  format->set_height(found->second.height);
  return format;
}

// An unknown or already freed id is ignored. The native object is released before the entry goes,
// because the entry holds the pointer needed for that.
void RenderingDevice::free_rid(RID rid) {
  auto found = textures_.find(rid.id);
  if (found == textures_.end()) return;
  if (found->second.native) platform::release_texture(found->second.native);
  textures_.erase(found);
}

}  // namespace godot
