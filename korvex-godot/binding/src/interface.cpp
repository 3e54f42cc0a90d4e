// The interface table, filled at the entry by name, and the calls every
// engine method, builtin method and utility function goes through.
#include "godot/interface.hpp"

#include <cstring>
#include <string>

#include "godot/variant.hpp"

namespace godot::detail {

// The one table the whole library shares. It is built at the first call, so asking for it never
// depends on the order in which source files are initialized. Its function pointers are usable
// only after load_interface has filled them.
Interface& gde() {
  static Interface table;
  return table;
}

namespace {

// T is deduced from the table's field, so the untyped pointer the engine gives is cast to exactly
// the signature that field declares.
template <class T>
bool resolve(GDExtensionInterfaceGetProcAddress get, const char* name, T& out, const char*& missing) {
  out = reinterpret_cast<T>(get(name));
  // Only the first absent name is kept: with the third and the ninth function absent, the third is
  // named, and the look-ups after it still run.
  if (!out && !missing) missing = name;
  return out != nullptr;
}

// Drops the text when print_error itself was not resolved, since there is then no output to write
// it to.
void report(const std::string& text) {
  if (gde().print_error) gde().print_error(text.c_str(), "binding", __FILE__, __LINE__, false);
}

// A StringName made for one look-up.
struct Name {
  // The engine builds the name in place in the raw bytes below, so each Name must be destroyed to
  // give back what the engine holds for it. The text needs a terminating zero, as its length is
  // measured here.
  explicit Name(const char* text) {
    gde().string_name_new_with_utf8_chars_and_len(opaque, text, GDExtensionInt(std::strlen(text)));
  }
  ~Name() { destructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME)(opaque); }
  alignas(8) uint8_t opaque[layout::SIZE_StringName] = {};
};

}  // namespace

// Must run before any other call here, as they all go through the table. It does not stop at an
// absent function: the rest is still filled, so the caller can print the returned name if
// print_error was found. Null means that every required function is there.
const char* load_interface(GDExtensionInterfaceGetProcAddress get, GDExtensionClassLibraryPtr library) {
  Interface& i = gde();
  i.library = library;
  const char* missing = nullptr;
// The field's own name is also the text asked of the engine, so a field must be spelled exactly as
// the engine's function.
#define KORVEX_RESOLVE(name) resolve(get, #name, i.name, missing)
  KORVEX_RESOLVE(print_error);
  KORVEX_RESOLVE(print_warning);
  KORVEX_RESOLVE(variant_new_copy);
  KORVEX_RESOLVE(variant_destroy);
  KORVEX_RESOLVE(variant_get_type);
  KORVEX_RESOLVE(variant_evaluate);
  KORVEX_RESOLVE(variant_hash);
  KORVEX_RESOLVE(variant_stringify);
  KORVEX_RESOLVE(variant_call);
  KORVEX_RESOLVE(variant_construct);
  KORVEX_RESOLVE(variant_can_convert_strict);
  KORVEX_RESOLVE(variant_get_object_instance_id);
  KORVEX_RESOLVE(get_variant_from_type_constructor);
  KORVEX_RESOLVE(get_variant_to_type_constructor);
  KORVEX_RESOLVE(variant_get_ptr_operator_evaluator);
  KORVEX_RESOLVE(variant_get_ptr_builtin_method);
  KORVEX_RESOLVE(variant_get_ptr_constructor);
  KORVEX_RESOLVE(variant_get_ptr_destructor);
  KORVEX_RESOLVE(variant_get_ptr_utility_function);
  KORVEX_RESOLVE(string_new_with_utf8_chars_and_len2);
  KORVEX_RESOLVE(string_to_utf8_chars);
  KORVEX_RESOLVE(string_operator_plus_eq_string);
  KORVEX_RESOLVE(string_operator_index_const);
  KORVEX_RESOLVE(string_name_new_with_utf8_chars_and_len);
  KORVEX_RESOLVE(image_ptrw);
  KORVEX_RESOLVE(image_ptr);
  KORVEX_RESOLVE(array_operator_index);
  KORVEX_RESOLVE(array_operator_index_const);
  KORVEX_RESOLVE(dictionary_operator_index);
  KORVEX_RESOLVE(packed_byte_array_operator_index);
  KORVEX_RESOLVE(packed_byte_array_operator_index_const);
  KORVEX_RESOLVE(packed_int32_array_operator_index);
  KORVEX_RESOLVE(packed_int32_array_operator_index_const);
  KORVEX_RESOLVE(packed_int64_array_operator_index);
  KORVEX_RESOLVE(packed_int64_array_operator_index_const);
  KORVEX_RESOLVE(packed_float32_array_operator_index);
  KORVEX_RESOLVE(packed_float32_array_operator_index_const);
  KORVEX_RESOLVE(packed_float64_array_operator_index);
  KORVEX_RESOLVE(packed_float64_array_operator_index_const);
  KORVEX_RESOLVE(packed_string_array_operator_index);
  KORVEX_RESOLVE(packed_string_array_operator_index_const);
  KORVEX_RESOLVE(packed_vector2_array_operator_index);
  KORVEX_RESOLVE(packed_vector2_array_operator_index_const);
  KORVEX_RESOLVE(packed_vector3_array_operator_index);
  KORVEX_RESOLVE(packed_vector3_array_operator_index_const);
  KORVEX_RESOLVE(packed_color_array_operator_index);
  KORVEX_RESOLVE(packed_color_array_operator_index_const);
  KORVEX_RESOLVE(packed_vector4_array_operator_index);
  KORVEX_RESOLVE(packed_vector4_array_operator_index_const);
  KORVEX_RESOLVE(object_method_bind_call);
  KORVEX_RESOLVE(object_method_bind_ptrcall);
  KORVEX_RESOLVE(object_destroy);
  KORVEX_RESOLVE(global_get_singleton);
  KORVEX_RESOLVE(object_get_instance_binding);
  KORVEX_RESOLVE(object_set_instance_binding);
  KORVEX_RESOLVE(object_set_instance);
  KORVEX_RESOLVE(object_cast_to);
  KORVEX_RESOLVE(object_get_instance_from_id);
  KORVEX_RESOLVE(object_get_instance_id);
  KORVEX_RESOLVE(ref_set_object);
  KORVEX_RESOLVE(callable_custom_create2);
  KORVEX_RESOLVE(classdb_construct_object2);
  KORVEX_RESOLVE(classdb_get_method_bind);
  KORVEX_RESOLVE(classdb_get_class_tag);
  KORVEX_RESOLVE(classdb_register_extension_class5);
  KORVEX_RESOLVE(classdb_register_extension_class_method);
  KORVEX_RESOLVE(classdb_register_extension_class_property);
  KORVEX_RESOLVE(classdb_register_extension_class_signal);
  KORVEX_RESOLVE(classdb_unregister_extension_class);
#undef KORVEX_RESOLVE
  // Resolved without the macro because it is optional: its absence is not recorded in missing and
  // does not stop the library from loading. load_class_reference tests it for null before use.
  i.editor_help_load_xml_from_utf8_chars_and_len =
      reinterpret_cast<GDExtensionsInterfaceEditorHelpLoadXmlFromUtf8CharsAndLen>(
          get("editor_help_load_xml_from_utf8_chars_and_len"));
  return missing;
}

// The hash picks the method's signature as well as its name, so a method whose signature the
// engine no longer offers gives null too. That is reported here, once per look-up, and ptrcall and
// call_vararg then skip the null bind.
GDExtensionMethodBindPtr method_bind(const char* class_name, const char* method, int64_t hash) {
  Name klass(class_name), name(method);
  GDExtensionMethodBindPtr bind = gde().classdb_get_method_bind(klass.opaque, name.opaque, hash);
  if (!bind)
    report(std::string("[korvex] the engine has no method ") + class_name + "." + method + " with hash " +
           std::to_string(hash));
  return bind;
}

GDExtensionPtrBuiltInMethod builtin_method(GDExtensionVariantType type, const char* method, int64_t hash) {
  Name name(method);
  GDExtensionPtrBuiltInMethod found = gde().variant_get_ptr_builtin_method(type, name.opaque, hash);
  if (!found)
    report(std::string("[korvex] the engine has no builtin method ") + method + " with hash " + std::to_string(hash));
  return found;
}

GDExtensionPtrUtilityFunction utility_function(const char* function, int64_t hash) {
  Name name(function);
  GDExtensionPtrUtilityFunction found = gde().variant_get_ptr_utility_function(name.opaque, hash);
  if (!found)
    report(std::string("[korvex] the engine has no utility function ") + function + " with hash " +
           std::to_string(hash));
  return found;
}

// The index selects among the type's constructors: string.cpp takes 1 to copy a value, and 2 to
// make a StringName from a String. Nothing is reported for a null result.
GDExtensionPtrConstructor constructor(GDExtensionVariantType type, int32_t index) {
  return gde().variant_get_ptr_constructor(type, index);
}

GDExtensionPtrDestructor destructor(GDExtensionVariantType type) { return gde().variant_get_ptr_destructor(type); }

// Arguments and result are raw typed values, not Variants, and no call error comes back. With a
// null bind the result is left unwritten, so the caller must have given it a value beforehand.
void ptrcall(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr owner, const GDExtensionConstTypePtr* args,
             GDExtensionTypePtr result) {
  if (bind) gde().object_method_bind_ptrcall(bind, owner, args, result);
}

// A null bind and a failed call both give nil, which the caller can't tell from a method that
// returned nil; only the printed report differs.
Variant call_vararg(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr owner, const std::vector<Variant>& args) {
  Variant result;
  if (!bind) return result;
  std::vector<GDExtensionConstVariantPtr> pointers;
  pointers.reserve(args.size());
  // The pointers refer to the caller's Variants without copying them, so args must stay unchanged
  // until the call returns.
  for (const Variant& a : args) pointers.push_back(a._native_ptr());
  GDExtensionCallError error{GDEXTENSION_CALL_OK, 0, 0};
  gde().object_method_bind_call(bind, owner, pointers.data(), GDExtensionInt(pointers.size()), result._native_ptr(),
                                &error);
  if (error.error != GDEXTENSION_CALL_OK) {
    report("[korvex] an engine call failed (call error " + std::to_string(int(error.error)) + ")");
    return Variant();
  }
  return result;
}

// The arguments go as pointers to whole Variants, so this suits only functions that take Variants,
// not ones expecting raw typed values. Whatever is written to the result is destroyed on return.
void call_utility(GDExtensionPtrUtilityFunction function, const std::vector<Variant>& args) {
  if (!function) return;
  std::vector<GDExtensionConstTypePtr> pointers;
  pointers.reserve(args.size());
  for (const Variant& a : args) pointers.push_back(a._native_ptr());
  Variant result;
  function(result._native_ptr(), pointers.data(), int32_t(pointers.size()));
}

// Compares with the thread that initialize recorded, so the answer means nothing before the first
// level is initialized.
bool is_main_thread() { return std::this_thread::get_id() == gde().main_thread; }

}  // namespace godot::detail
