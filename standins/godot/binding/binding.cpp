/*
 * Connects extension classes to the engine through one shared table of engine functions.
 * initialize_library fills that table and hands the engine two callbacks, which register and
 * unregister class records level by level. Registering a record runs its bind function, whose
 * ClassBuilder passes methods, properties and signals on to the engine. The engine then creates
 * instances and calls methods through plain function pointers that carry a record or a bind as
 * user data, so both must stay in place while the class is registered.
 */
#include "godot/binding.hpp"

namespace godot {

// The table is made on first use and shared by all code in the library. The registration calls use
// its entries without testing them, so initialize_library has to run first.
Interface& gde() {
  static Interface interface;
  return interface;
}

void UtilityFunctions::print(const String& text) {
  // Text is dropped while print_line is not resolved.
  if (gde().print_line) gde().print_line(text.c_str());
}

void _err_print_error(const char* function, const char* file, int line, const String& text, bool warning) {
  // A warning without a print_warning function is dropped; it does not fall through to
  // print_error.
  if (warning) {
    if (gde().print_warning) gde().print_warning(text.c_str(), function, file, line, false);
  } else if (gde().print_error) {
    gde().print_error(text.c_str(), function, file, line, false);
  }
}

// ---- Instances and holds ----

void ExtensionInstance::emit_signalv(const StringName& signal, const std::vector<Variant>& args) {
  // The holds are lifted during the emission so that handlers can call back into this instance.
  // With an exclusive hold still set, HoldGuard::take would refuse each such call.
  InstanceHold saved = hold_;
  hold_.shared = 0;
  hold_.exclusive = false;
  object_->emit_signalv(signal, args);
  // Puts the outer calls' holds back, so their guards find what they took when they release it. A
  // shared count of 2 is 0 during the emission and 2 again here.
  hold_.shared = saved.shared;
  hold_.exclusive = saved.exclusive;
}

// Allows either several shared holds or one exclusive hold, and returns an empty guard on refusal.
// With two shared holds the count is 2: a third shared one is granted, while an exclusive one is
// refused until both are released.
HoldGuard HoldGuard::take(ExtensionInstance* instance, bool exclusive) {
  HoldGuard guard;
  InstanceHold& hold = instance->hold();
  if (hold.destroying || hold.exclusive || (exclusive && hold.shared > 0)) return guard;
  if (exclusive)
    hold.exclusive = true;
  else
    ++hold.shared;
  guard.hold_ = &hold;
  guard.exclusive_ = exclusive;
  return guard;
}

void HoldGuard::release() {
  // The pointer is cleared at the end, so a second release does nothing and cannot give back
  // another guard's hold.
  if (!hold_) return;
  if (exclusive_)
    hold_->exclusive = false;
  else if (hold_->shared > 0)
    --hold_->shared;
  hold_ = nullptr;
}

// ---- Method binds ----

void MethodBind::report(const String& problem) const {
  // The file and line are those of this call for every report, so the text carries the class and
  // method to tell them apart.
  _err_print_error(name.c_str(), __FILE__, __LINE__, class_name + "::" + name + ": " + problem);
}

String detail::describe_type(Variant::Type type, const char* class_name) {
  // A null or empty class name falls back to the general name of the object type.
  if (type == Variant::OBJECT && class_name && *class_name) return String(class_name);
  return Variant::get_type_name(type);
}

// Completes the bind, describes it to the engine and then stores it in the record. The description
// points into the bind and into local vectors, so these must stay unchanged until register_method
// returns.
void ClassBuilder::add_method(const char* name, std::unique_ptr<MethodBind> bind, std::vector<String> argument_names) {
  bind->class_name = record_.name;
  bind->name = name;
  bind->argument_names = std::move(argument_names);
  auto types = bind->argument_types();
  auto metas = bind->argument_metadata();
  auto classes = bind->argument_classes();
  // Makes the names match the argument types one to one before the loop indexes them. Three types
  // with the single name "a" give "a", "arg", "arg"; surplus names are cut off.
  bind->argument_names.resize(types.size(), String("arg"));
  std::vector<GDExtensionPropertyInfo> args;
  std::vector<GDExtensionClassMethodArgumentMetadata> arg_meta;
  for (size_t i = 0; i < types.size(); ++i) {
    args.push_back({types[i], bind->argument_names[i].c_str(), classes[i], 0, "", GDEXTENSION_PROPERTY_USAGE_DEFAULT});
    arg_meta.push_back(GDExtensionClassMethodArgumentMetadata(metas[i]));
  }
  GDExtensionClassMethodInfo info{};
  info.name = name;
  // The engine gets the bare address of the bind and passes it back with each call.
  info.method_userdata = bind.get();
  // A lambda without captures converts to a plain function pointer, so the bind has to arrive
  // through userdata.
  info.call_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstVariantPtr* args,
                      int64_t count, GDExtensionVariantPtr ret, GDExtensionCallError* error) {
    static_cast<MethodBind*>(userdata)->call(instance, reinterpret_cast<const Variant* const*>(args), count,
                                             static_cast<Variant*>(ret), error);
  };
  info.ptrcall_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr ret) { static_cast<MethodBind*>(userdata)->ptrcall(instance, args, ret); };
  info.method_flags = bind->flags();
  info.has_return_value = bind->has_return();
  info.return_value_info = bind->return_info();
  info.return_value_metadata = GDExtensionClassMethodArgumentMetadata(bind->return_metadata());
  info.argument_count = uint32_t(types.size());
  info.arguments_info = args.data();
  info.arguments_metadata = arg_meta.data();
  gde().register_method(gde().library, record_.name, &info);
  // Moving the unique_ptr leaves the bind at the same address, so the userdata given above stays
  // valid until the record's methods are cleared.
  record_.methods.push_back(std::move(bind));
}

void ClassBuilder::add_property(const char* name, Variant::Type type, const char* class_name) {
  std::string n = name;
  GDExtensionPropertyInfo info{type, name, class_name, 0, "", GDEXTENSION_PROPERTY_USAGE_DEFAULT};
  // The accessors are found by name: a property "speed" uses "set_speed" and "get_speed". The
  // joined strings are temporaries that last only until this call returns.
  gde().register_property(gde().library, record_.name, &info, ("set_" + n).c_str(), ("get_" + n).c_str());
}

void ClassBuilder::signal(const char* name, std::vector<std::pair<String, Variant::Type>> arguments) {
  std::vector<GDExtensionPropertyInfo> args;
  // Taken by reference because c_str must point into the arguments themselves; a copy would be
  // gone after each pass.
  for (auto& [arg_name, type] : arguments)
    args.push_back({type, arg_name.c_str(), "", 0, "", GDEXTENSION_PROPERTY_USAGE_DEFAULT});
  gde().register_signal(gde().library, record_.name, name, args.data(), int64_t(args.size()));
}

// ---- Registration ----

namespace {

// State of one initialized library, passed to both callbacks as their userdata.
struct Library {
  GDExtensionInitializationLevel minimum;
  std::vector<ClassRecord>* (*classes)();
  // The highest level registered so far; -1 means none.
  int registered_up_to = -1;
};

// Makes the engine object of the parent class first, then the extension's own object around it,
// and ties the two together. The engine object is what the caller gets.
GDExtensionObjectPtr create_instance(void* class_userdata, GDExtensionBool notify_postinitialize) {
  auto* record = static_cast<ClassRecord*>(class_userdata);
  auto* base = static_cast<Object*>(gde().construct_object(record->parent));
  if (!base) return nullptr;
  ExtensionInstance* own = record->make(base);
  gde().set_instance(base, record->name, own);
  // Comes after set_instance, so the extension's instance is already attached when the
  // notification goes out.
  if (notify_postinitialize) gde().notify_postinitialize(base);
  return base;
}

void free_instance(void*, GDExtensionClassInstancePtr instance) {
  auto* own = static_cast<ExtensionInstance*>(instance);
  // Set before the delete, so HoldGuard::take refuses new holds while the destructor runs.
  own->hold().destroying = true;
  delete own;
}

GDExtensionClassCallVirtual get_virtual(void* class_userdata, const char* name, uint32_t hash) {
  auto* record = static_cast<ClassRecord*>(class_userdata);
  // Name and hash must both match; a virtual whose signature hash differs counts as not
  // implemented.
  for (auto& v : record->virtuals)
    if (std::strcmp(v.name, name) == 0 && v.hash == hash) return v.handler;
  return nullptr;
}

void register_level(Library& library, int level) {
  for (ClassRecord& record : *library.classes()) {
    // Records that are already registered are skipped, so repeating a level does not register a
    // class twice.
    if (int(record.level) != level || record.registered) continue;
    GDExtensionClassCreationInfo info{};
    info.is_virtual = false;
    info.is_abstract = record.is_abstract;
    info.is_exposed = true;
    info.is_runtime = true;
    // A record without a make function gets no creation callback.
    info.create_instance_func = record.make ? &create_instance : nullptr;
    info.free_instance_func = &free_instance;
    info.get_virtual_func = &get_virtual;
    // The engine keeps this address for later callbacks, so the vector of records must not grow or
    // move while classes are registered.
    info.class_userdata = &record;
    gde().register_class(gde().library, record.name, record.parent, &info);
    record.registered = true;
    ClassBuilder builder(record);
    // Binding follows the class registration because methods, properties and signals are
    // registered under the class's name.
    if (record.bind) record.bind(builder);
  }
}

void unregister_level(Library& library, int level) {
  for (ClassRecord& record : *library.classes()) {
    if (int(record.level) != level || !record.registered) continue;
    gde().unregister_class(gde().library, record.name);
    // The binds go only after the class is unregistered, since until then the engine holds their
    // addresses.
    record.methods.clear();
    record.registered = false;
  }
}

void initialize(void* userdata, GDExtensionInitializationLevel level) {
  auto& library = *static_cast<Library*>(userdata);
  // Catches up on levels below the first one the engine runs. If the first call is for level 2,
  // levels 0, 1 and 2 are registered; a following call for 3 registers only 3.
  for (int l = library.registered_up_to + 1; l <= int(level); ++l) register_level(library, l);
  if (int(level) > library.registered_up_to) library.registered_up_to = int(level);
}

// Undoes levels from the highest down. With a minimum of 2, a call for 3 removes level 3 and
// leaves registered_up_to at 2; the call for 2 then removes 2, 1 and 0 and leaves it at -1.
void deinitialize(void* userdata, GDExtensionInitializationLevel level) {
  auto* library = static_cast<Library*>(userdata);
  unregister_level(*library, int(level));
  // The engine de-initializes nothing below the minimum level: the levels
  // this library registered itself go with the minimum one.
  int bottom = int(level) <= int(library->minimum) ? 0 : int(level);
  for (int l = int(level) - 1; l >= bottom; --l) unregister_level(*library, l);
  library->registered_up_to = bottom - 1;
  // With the lowest level gone the state is freed, so neither callback may be called with this
  // userdata again.
  if (bottom == 0) delete library;
}

// The lookup returns one general function pointer type, so the cast relies on the name and the
// type of the field belonging together; the compiler cannot check it.
template <class T>
void resolve(GDExtensionInterfaceGetProcAddress get, const char* name, T& out) {
  out = reinterpret_cast<T>(get(name));
}

}  // namespace

// Resolves the engine functions before handing over the callbacks, because registration already
// needs them. No class is registered here; that waits for the engine to run the levels.
GDExtensionBool initialize_library(GDExtensionInterfaceGetProcAddress get_proc_address,
                                   GDExtensionClassLibraryPtr library, GDExtensionInitialization* initialization,
                                   GDExtensionInitializationLevel minimum, std::vector<ClassRecord>* (*classes)()) {
  Interface& i = gde();
  i.library = library;
  resolve(get_proc_address, "classdb_register_extension_class", i.register_class);
  resolve(get_proc_address, "classdb_register_extension_class_method", i.register_method);
  resolve(get_proc_address, "classdb_register_extension_class_property", i.register_property);
  resolve(get_proc_address, "classdb_register_extension_class_signal", i.register_signal);
  resolve(get_proc_address, "classdb_unregister_extension_class", i.unregister_class);
  resolve(get_proc_address, "classdb_construct_object", i.construct_object);
  resolve(get_proc_address, "object_set_instance", i.set_instance);
  resolve(get_proc_address, "object_notify_postinitialize", i.notify_postinitialize);
  resolve(get_proc_address, "print_line", i.print_line);
  resolve(get_proc_address, "print_error", i.print_error);
  resolve(get_proc_address, "print_warning", i.print_warning);
  resolve(get_proc_address, "is_main_thread", i.is_main_thread);
  initialization->minimum_initialization_level = minimum;
  // Ownership passes through userdata to deinitialize, which deletes it.
  initialization->userdata = new Library{minimum, classes};
  initialization->initialize = &initialize;
  initialization->deinitialize = &deinitialize;
  return true;
}

}  // namespace godot
