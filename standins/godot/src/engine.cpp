#include "godot/engine.hpp"

#include <dlfcn.h>

#include <cstring>
#include <thread>
#include <unordered_map>

#include "godot/class_db.hpp"
#include "godot/output.hpp"
#include "korvex/win/gpu_standin.hpp"

namespace godot {

namespace {

const std::thread::id main_thread_id = std::this_thread::get_id();
int initialization_level = -1;
bool editor_hint = false;

std::vector<PropertyInfo> copy_properties(const GDExtensionPropertyInfo* infos, int64_t count) {
  std::vector<PropertyInfo> out;
  for (int64_t i = 0; i < count; ++i) {
    const auto& p = infos[i];
    out.push_back({Variant::Type(p.type), p.name ? p.name : "", p.class_name ? p.class_name : "", p.hint,
                   p.hint_string ? p.hint_string : "", p.usage});
  }
  return out;
}

ExtensionClass* find_for(void* library, const char* name) {
  ExtensionClass* c = ClassDB::get_extension_class(name);
  if (!c || c->library != library) {
    engine_error_print(__func__, __FILE__, __LINE__, String("Extension class '") + name + "' is not registered by this library.");
    return nullptr;
  }
  return c;
}

// ---- The interface functions an extension finds by name ----

void register_class(GDExtensionClassLibraryPtr library, const char* name, const char* parent,
                    const GDExtensionClassCreationInfo* info) {
  ClassDB::register_extension_class(library, name, parent, *info, initialization_level);
}

void register_method(GDExtensionClassLibraryPtr library, const char* klass, const GDExtensionClassMethodInfo* m) {
  ExtensionClass* c = find_for(library, klass);
  if (!c) return;
  MethodInfo info;
  info.name = m->name;
  info.flags = m->method_flags;
  info.has_return = m->has_return_value;
  if (m->has_return_value) info.return_info = copy_properties(&m->return_value_info, 1)[0];
  info.return_metadata = m->return_value_metadata;
  info.arguments = copy_properties(m->arguments_info, m->argument_count);
  for (uint32_t i = 0; i < m->argument_count; ++i)
    info.arguments_metadata.push_back(m->arguments_metadata ? m->arguments_metadata[i] : 0);
  info.userdata = m->method_userdata;
  info.call = m->call_func;
  info.ptrcall = m->ptrcall_func;
  if (c->find_method(info.name)) {
    engine_error_print(__func__, __FILE__, __LINE__, "Method '" + info.name + "' of '" + c->name + "' is already registered.");
    return;
  }
  c->methods.push_back(std::move(info));
}

void register_property(GDExtensionClassLibraryPtr library, const char* klass, const GDExtensionPropertyInfo* p,
                       const char* setter, const char* getter) {
  ExtensionClass* c = find_for(library, klass);
  if (!c) return;
  PropertyEntry entry{copy_properties(p, 1)[0], setter, getter};
  if (!c->find_method(entry.getter) || !c->find_method(entry.setter)) {
    engine_error_print(__func__, __FILE__, __LINE__,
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

void print_error(const char* text, const char* function, const char* file, int32_t line, GDExtensionBool) {
  engine_error_print(function, file, line, text, false);
}

void print_warning(const char* text, const char* function, const char* file, int32_t line, GDExtensionBool) {
  engine_error_print(function, file, line, text, true);
}

GDExtensionBool main_thread() { return is_main_thread(); }

GDExtensionInterfaceFunctionPtr get_proc_address(const char* name) {
  static const std::unordered_map<std::string, GDExtensionInterfaceFunctionPtr> functions = {
      {"classdb_register_extension_class", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_class)},
      {"classdb_register_extension_class_method", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_method)},
      {"classdb_register_extension_class_property", reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&register_property)},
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
  auto found = functions.find(name ? name : "");
  return found == functions.end() ? nullptr : found->second;
}

}  // namespace

bool is_editor_hint() { return editor_hint; }
void set_editor_hint(bool editor) { editor_hint = editor; }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }
int current_initialization_level() { return initialization_level; }

OS* OS::get_singleton() {
  static auto* os = new OS;
  return os;
}

RenderingServer::RenderingServer() : device_(new RenderingDevice) {
  // The engine's Direct3D 12 device: on these machines the platform layer's
  // stand-in device, which lives as long as the process.
  static auto* device = new korvex_win::d3d12::Interface(korvex_win::gpu_standin::make_device());
  device_->standin_set_driver_resource(RenderingDevice::DRIVER_RESOURCE_LOGICAL_DEVICE,
                                       reinterpret_cast<uint64_t>(device->get()));
}

void RenderingServer::standin_set_renderer(const String& driver, bool has_device) {
  driver_ = driver;
  has_device_ = has_device;
}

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

String GDExtension::open(const String& path, const String& entry_symbol) {
  if (handle_) return "the library is already open";
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return String(dlerror());
  auto entry = reinterpret_cast<GDExtensionInitializationFunction>(dlsym(handle_, entry_symbol.c_str()));
  if (!entry) {
    dlclose(handle_);
    handle_ = nullptr;
    return "no entry symbol " + entry_symbol + " in " + path;
  }
  init_ = {};
  if (!entry(&get_proc_address, this, &init_) || !init_.initialize) {
    dlclose(handle_);
    handle_ = nullptr;
    return "the entry of " + path + " failed";
  }
  return "";
}

void GDExtension::initialize(bool editor) {
  if (!handle_) return;
  int top = editor ? GDEXTENSION_INITIALIZATION_EDITOR : GDEXTENSION_INITIALIZATION_SCENE;
  for (int level = current_level_ + 1; level <= top; ++level) {
    if (level >= int(init_.minimum_initialization_level)) {
      initialization_level = level;
      init_.initialize(init_.userdata, GDExtensionInitializationLevel(level));
      initialization_level = -1;
    }
    current_level_ = level;
  }
}

void GDExtension::deinitialize() {
  if (!handle_) return;
  for (int level = current_level_; level >= 0; --level) {
    if (level >= int(init_.minimum_initialization_level) && init_.deinitialize) {
      initialization_level = level;
      init_.deinitialize(init_.userdata, GDExtensionInitializationLevel(level));
      initialization_level = -1;
    }
    current_level_ = level - 1;
  }
}

void GDExtension::close() {
  if (!handle_) return;
  deinitialize();
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace godot
