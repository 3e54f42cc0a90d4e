// The binding's registration and call frame support: the entry's
// initialization record, classes registered level by level with their create
// and free, virtual lookup, methods, properties and signals, the class
// reference handed to the editor's help, the holds on instances and the
// references on counted ones for their calls, the checked conversions to
// text and the engine's outputs; and, with the last level, the constant keys
// the library made.
#include "godot/binding.hpp"

#include <cstring>
#include <string>

#include "godot/gen/builtins.hpp"

namespace godot {

using detail::gde;

void UtilityFunctions::print(const String& text) { gen::utility_print({Variant(text)}); }

void _err_print_error(const char* function, const char* file, int line, const String& text, bool warning) {
  const std::string bytes = text.utf8();
  if (warning)
    gde().print_warning(bytes.c_str(), function, file, line, false);
  else
    gde().print_error(bytes.c_str(), function, file, line, false);
}

// ---- Instances and holds ----

ExtensionInstance::ExtensionInstance(Object* object)
    : object_(object),
      counted_(dynamic_cast<RefCounted*>(object)),
      id_(object ? ObjectID(gde().object_get_instance_id(object->_owner)) : 0) {}

bool ExtensionInstance::emit_signalv(const StringName& signal, const std::vector<Variant>& args) {
  return call_out([&] { object_->emit_signalv(signal, args); });
}

bool ExtensionInstance::print(const String& text) {
  return call_out([&] { UtilityFunctions::print(text); });
}

bool ExtensionInstance::print_warning(const String& text, const char* function, const char* file, int line) {
  return call_out([&] { _err_print_error(function, file, line, text, true); });
}

bool ExtensionInstance::print_error(const String& text, const char* function, const char* file, int line) {
  return call_out([&] { _err_print_error(function, file, line, text); });
}

HoldGuard HoldGuard::take(ExtensionInstance* instance, bool exclusive) {
  HoldGuard guard;
  InstanceHold& hold = instance->hold();
  if (hold.destroying || hold.exclusive || (exclusive && hold.shared > 0)) return guard;
  if (exclusive)
    hold.exclusive = true;
  else
    ++hold.shared;
  guard.hold_ = &hold;
  guard.id_ = instance->instance_id();
  guard.exclusive_ = exclusive;
  return guard;
}

CallReference::CallReference(ExtensionInstance* instance) {
  RefCounted* counted = instance->counted();
  if (counted && counted->reference()) counted_ = counted;
}

void CallReference::release() {
  if (RefCounted* counted = std::exchange(counted_, nullptr)) detail::ref_unreference(counted);
}

void HoldGuard::release() {
  if (!hold_) return;
  InstanceHold* hold = std::exchange(hold_, nullptr);
  if (!ObjectDB::is_instance_id_valid(id_)) return;  // freed with its object
  if (exclusive_)
    hold->exclusive = false;
  else if (hold->shared > 0)
    --hold->shared;
}

// ---- Method binds ----

String MethodBind::report(const String& problem) const {
  const std::string function = name.utf8();
  const String sentence = class_name + "::" + name + ": " + problem;
  _err_print_error(function.c_str(), __FILE__, __LINE__, sentence);
  return sentence;
}

Variant refusal_sentence(const String& sentence) { return Variant(sentence); }
Variant refusal_minus_one(const String&) { return Variant(int64_t(-1)); }

String detail::describe_type(Variant::Type type, const char* class_name) {
  if (type == Variant::OBJECT && class_name && *class_name) return String(class_name);
  return Variant::get_type_name(type);
}

// ---- Values where texts are expected ----

namespace {

// What keeps the engine from making the value's text by its own code alone,
// without an error on its output, within TEXT_CHARACTERS, as refused_value
// says it; none when nothing does. The text is weighed, which looks at every
// part of a value within the most, past a container holding itself or
// nesting too deep, and stops as soon as the writing passes it: the value
// holds an Object where one was met, else it holds itself, nests too deep
// or takes too long to write as was found first.
std::optional<String> refusal(const Variant& value) {
  const String type = Variant::get_type_name(value.get_type());
  if (value.get_type() == Variant::OBJECT) return type;
  bool objects = false;
  const Variant::Nesting nesting = value.nesting(TEXT_NESTING_LEVELS, TEXT_CHARACTERS, nullptr, &objects);
  if (objects) return type + " holding " + Variant::get_type_name(Variant::OBJECT);
  switch (nesting) {
    case Variant::Nesting::HOLDS_ITSELF: return type + " holding itself";
    case Variant::Nesting::DEEPER:
      return type + " nested deeper than " + String::num_int64(TEXT_NESTING_LEVELS) + " levels";
    case Variant::Nesting::LONGER: return type + " " + LONGER_TEXT;
    case Variant::Nesting::WITHIN: break;
  }
  return std::nullopt;
}

}  // namespace

bool makes_text(const Variant& value) { return !refusal(value); }

std::optional<String> checked_text(const Variant& value) {
  if (refusal(value)) return std::nullopt;
  return value.stringify();
}

std::optional<PackedStringArray> checked_texts(const Variant& value) {
  if (refusal(value)) return std::nullopt;
  return PackedStringArray(value);
}

String must_be(const String& what, const String& want, const String& got) {
  return what + " must be " + want + ", not " + got;
}

String refused_value(const Variant& value) { return refusal(value).value_or(Variant::get_type_name(value.get_type())); }

String not_a_text(const String& what, const Variant& value) {
  return must_be(what, Variant::get_type_name(Variant::STRING), refused_value(value));
}

String not_texts(const String& what, const Variant& value) {
  return must_be(what, Variant::get_type_name(Variant::PACKED_STRING_ARRAY), refused_value(value));
}

String value_of(const String& key) { return "the value of \"" + key + "\""; }

String argument_named(int64_t number, const String& name) {
  return "argument " + String::num_int64(number) + " (" + name + ")";
}

// (The value is weighed once, refused or not.)
String text_or_refuse(const Variant& value, const String& what) {
  if (const std::optional<String> got = refusal(value))
    throw WrongType(must_be(what, Variant::get_type_name(Variant::STRING), *got));
  return value.stringify();
}

PackedStringArray texts_or_refuse(const Variant& value, const String& what) {
  if (const std::optional<String> got = refusal(value))
    throw WrongType(must_be(what, Variant::get_type_name(Variant::PACKED_STRING_ARRAY), *got));
  return PackedStringArray(value);
}

namespace {

// A property record for the engine, with the names it points to kept alive
// until the registration call returns.
struct PropertyRecord {
  PropertyRecord(Variant::Type type, const String& name, const char* class_name)
      : name_(name), class_name_(class_name ? class_name : "") {
    info.type = GDExtensionVariantType(type);
    info.name = name_._native_ptr();
    info.class_name = class_name_._native_ptr();
    info.hint = PROPERTY_HINT_NONE;
    info.hint_string = hint_string_._native_ptr();
    // A Nil slot of a method is a Variant: any value, nil included.
    info.usage =
        uint32_t(PROPERTY_USAGE_DEFAULT) | (type == Variant::NIL ? uint32_t(PROPERTY_USAGE_NIL_IS_VARIANT) : 0u);
  }
  PropertyRecord(const PropertyRecord& other) : PropertyRecord(Variant::Type(other.info.type), other.name_.str(), "") {
    class_name_ = other.class_name_;
    info.class_name = class_name_._native_ptr();
    info.usage = other.info.usage;
  }
  GDExtensionPropertyInfo info{};

 private:
  StringName name_;
  StringName class_name_;
  String hint_string_;
};

}  // namespace

void ClassBuilder::add_method(const char* name, std::unique_ptr<MethodBind> bind, std::vector<String> argument_names) {
  bind->class_name = record_.name;
  bind->name = name;
  bind->argument_names = std::move(argument_names);
  auto types = bind->argument_types();
  auto metas = bind->argument_metadata();
  auto classes = bind->argument_classes();
  bind->argument_names.resize(types.size(), String("arg"));
  std::vector<PropertyRecord> records;
  records.reserve(types.size());
  std::vector<GDExtensionPropertyInfo> args;
  std::vector<GDExtensionClassMethodArgumentMetadata> arg_meta;
  for (size_t i = 0; i < types.size(); ++i) {
    records.emplace_back(types[i], bind->argument_names[i], classes[i]);
    args.push_back(records.back().info);
    arg_meta.push_back(GDExtensionClassMethodArgumentMetadata(metas[i]));
  }
  PropertyRecord result(bind->return_type(), "", bind->return_class());
  StringName method_name(name);
  GDExtensionClassMethodInfo info{};
  info.name = method_name._native_ptr();
  info.method_userdata = bind.get();
  info.call_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstVariantPtr* args,
                      GDExtensionInt count, GDExtensionVariantPtr ret, GDExtensionCallError* error) {
    static_cast<MethodBind*>(userdata)->call(instance, reinterpret_cast<const Variant* const*>(args), count,
                                             static_cast<Variant*>(ret), error);
  };
  info.ptrcall_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr ret) { static_cast<MethodBind*>(userdata)->ptrcall(instance, args, ret); };
  info.method_flags = bind->flags();
  info.has_return_value = bind->has_return();
  info.return_value_info = &result.info;
  info.return_value_metadata = GDExtensionClassMethodArgumentMetadata(bind->return_metadata());
  info.argument_count = uint32_t(types.size());
  info.arguments_info = args.data();
  info.arguments_metadata = arg_meta.data();
  StringName class_name(record_.name);
  gde().classdb_register_extension_class_method(gde().library, class_name._native_ptr(), &info);
  record_.methods.push_back(std::move(bind));
}

void ClassBuilder::add_property(const char* name, Variant::Type type, const char* class_name) {
  std::string n = name;
  PropertyRecord property(type, String(name), class_name);
  StringName klass(record_.name), setter("set_" + n), getter("get_" + n);
  gde().classdb_register_extension_class_property(gde().library, klass._native_ptr(), &property.info,
                                                  setter._native_ptr(), getter._native_ptr());
}

void ClassBuilder::signal(const char* name, std::vector<std::pair<String, Variant::Type>> arguments) {
  std::vector<PropertyRecord> records;
  records.reserve(arguments.size());
  std::vector<GDExtensionPropertyInfo> args;
  for (auto& [arg_name, type] : arguments) {
    records.emplace_back(type, arg_name, "");
    args.push_back(records.back().info);
  }
  StringName klass(record_.name), signal(name);
  gde().classdb_register_extension_class_signal(gde().library, klass._native_ptr(), signal._native_ptr(), args.data(),
                                                GDExtensionInt(args.size()));
}

// ---- Registration ----

GDExtensionClassCallVirtual virtual_lookup(const ClassRecord& record, const StringName& name, uint32_t hash) {
  const std::string asked = name.str().utf8();
  for (const VirtualEntry& v : record.virtuals)
    if (asked == v.name && v.hash == hash) return v.handler;
  return nullptr;
}

namespace {

struct Library {
  GDExtensionInitializationLevel minimum;
  std::vector<ClassRecord>* (*classes)();
  std::span<const std::string_view> (*reference)();
  int registered_up_to = -1;
  // Whether the engine initialized the levels below the minimum itself (it
  // does for a library it loads at start); otherwise the library registered
  // their classes along with the minimum level's.
  bool engine_ran_lower_levels = false;
};

GDExtensionObjectPtr create_instance(void* class_userdata, GDExtensionBool notify_postinitialize) {
  auto* record = static_cast<ClassRecord*>(class_userdata);
  GDExtensionObjectPtr owner = gde().classdb_construct_object2(StringName(record->parent)._native_ptr());
  auto* base = detail::wrapper_of<Object>(owner);
  if (!base) return nullptr;
  ExtensionInstance* own = record->make(base);
  gde().object_set_instance(owner, StringName(record->name)._native_ptr(), own);
  base->_set_extension_instance(own);
  if (notify_postinitialize) base->notification(Object::NOTIFICATION_POSTINITIALIZE);
  return owner;
}

void delete_instance(void* instance) { delete static_cast<ExtensionInstance*>(instance); }

// The object goes: its own part stops taking calls, and goes too once the
// library's calls that may still be running on it returned (a script that
// freed it from one of its own call outs).
void free_instance(void*, GDExtensionClassInstancePtr instance) {
  auto* own = static_cast<ExtensionInstance*>(instance);
  own->hold().destroying = true;
  own->object()->_set_extension_instance(nullptr);
  if (!detail::keep_until_calls_return(own, &delete_instance)) delete own;
}

GDExtensionClassCallVirtual get_virtual(void* class_userdata, GDExtensionConstStringNamePtr name, uint32_t hash) {
  return virtual_lookup(*static_cast<ClassRecord*>(class_userdata), *static_cast<const StringName*>(name), hash);
}

void register_level(Library& library, int level) {
  for (ClassRecord& record : *library.classes()) {
    if (int(record.level) != level || record.registered) continue;
    GDExtensionClassCreationInfo5 info{};
    info.is_virtual = false;
    info.is_abstract = record.is_abstract;
    info.is_exposed = true;
    info.is_runtime = true;
    info.create_instance_func = record.make ? &create_instance : nullptr;
    info.free_instance_func = &free_instance;
    info.get_virtual_func = &get_virtual;
    info.class_userdata = &record;
    StringName name(record.name), parent(record.parent);
    gde().classdb_register_extension_class5(gde().library, name._native_ptr(), parent._native_ptr(), &info);
    record.registered = true;
    ClassBuilder builder(record);
    if (record.bind) record.bind(builder);
  }
}

void unregister_level(Library& library, int level) {
  for (ClassRecord& record : *library.classes()) {
    if (int(record.level) != level || !record.registered) continue;
    gde().classdb_unregister_extension_class(gde().library, StringName(record.name)._native_ptr());
    record.methods.clear();
    record.registered = false;
  }
}

// The classes' documents go to the editor's help, which keeps them and shows
// them as the classes' own pages (the engine reads each whole before the call
// returns).
void load_class_reference(const Library& library) {
  const auto load = gde().editor_help_load_xml_from_utf8_chars_and_len;
  if (!library.reference || !load) return;
  for (std::string_view document : library.reference()) load(document.data(), GDExtensionInt(document.size()));
}

void initialize(void* userdata, GDExtensionInitializationLevel level) {
  auto& library = *static_cast<Library*>(userdata);
  gde().main_thread = std::this_thread::get_id();
  if (level < library.minimum) library.engine_ran_lower_levels = true;
  for (int l = library.registered_up_to + 1; l <= int(level); ++l) register_level(library, l);
  if (int(level) > library.registered_up_to) library.registered_up_to = int(level);
  if (level == GDEXTENSION_INITIALIZATION_EDITOR) load_class_reference(library);
}

void deinitialize(void* userdata, GDExtensionInitializationLevel level) {
  auto* library = static_cast<Library*>(userdata);
  unregister_level(*library, int(level));
  // Levels below the minimum that the library registered itself go with the
  // minimum one, as the engine de-initializes only the levels it ran.
  const bool own_lower_levels = int(level) <= int(library->minimum) && !library->engine_ran_lower_levels;
  const int bottom = own_lower_levels ? 0 : int(level);
  for (int l = int(level) - 1; l >= bottom; --l) unregister_level(*library, l);
  library->registered_up_to = bottom - 1;
  // The record goes with the last level; until then the engine may still
  // de-initialize lower levels with it. The constant keys go then too, while
  // the engine that frees them is still there.
  if (bottom == 0) {
    detail::release_constant_keys();
    delete library;
  }
}

}  // namespace

GDExtensionBool initialize_library(GDExtensionInterfaceGetProcAddress get_proc_address,
                                   GDExtensionClassLibraryPtr library, GDExtensionInitialization* initialization,
                                   GDExtensionInitializationLevel minimum, std::vector<ClassRecord>* (*classes)(),
                                   std::span<const std::string_view> (*reference)()) {
  if (const char* missing = detail::load_interface(get_proc_address, library)) {
    // Without it nothing of the library can run; the engine says why it was not loaded.
    if (gde().print_error) {
      const std::string text = std::string("[korvex] this engine lacks the extension interface function ") + missing;
      gde().print_error(text.c_str(), __func__, __FILE__, __LINE__, false);
    }
    return false;
  }
  initialization->minimum_initialization_level = minimum;
  initialization->userdata = new Library{minimum, classes, reference};
  initialization->initialize = &initialize;
  initialization->deinitialize = &deinitialize;
  return true;
}

}  // namespace godot
