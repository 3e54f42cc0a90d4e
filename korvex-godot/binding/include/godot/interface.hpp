// The engine's interface as the binding uses it: the functions the entry looks
// up by name through the engine's lookup function (the engine's own
// gdextension_interface.h, dumped by the build, declares their types), and the
// small helpers every engine call goes through: method binds found by class,
// name and hash, pointer calls, Variant calls and the utility functions.
//
// The table is filled once, by the entry, on the engine's main thread; every
// later reader only reads it.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "gdextension_interface.h"

namespace godot {

class Variant;

namespace detail {

struct Interface {
  GDExtensionClassLibraryPtr library = nullptr;
  std::thread::id main_thread;

  GDExtensionInterfacePrintError print_error = nullptr;
  GDExtensionInterfacePrintWarning print_warning = nullptr;

  GDExtensionInterfaceVariantNewCopy variant_new_copy = nullptr;
  GDExtensionInterfaceVariantDestroy variant_destroy = nullptr;
  GDExtensionInterfaceVariantGetType variant_get_type = nullptr;
  GDExtensionInterfaceVariantEvaluate variant_evaluate = nullptr;
  GDExtensionInterfaceVariantHash variant_hash = nullptr;
  GDExtensionInterfaceVariantStringify variant_stringify = nullptr;
  GDExtensionInterfaceVariantCall variant_call = nullptr;
  GDExtensionInterfaceVariantConstruct variant_construct = nullptr;
  GDExtensionInterfaceVariantCanConvertStrict variant_can_convert_strict = nullptr;
  GDExtensionInterfaceVariantGetObjectInstanceId variant_get_object_instance_id = nullptr;
  GDExtensionInterfaceGetVariantFromTypeConstructor get_variant_from_type_constructor = nullptr;
  GDExtensionInterfaceGetVariantToTypeConstructor get_variant_to_type_constructor = nullptr;
  GDExtensionInterfaceVariantGetPtrOperatorEvaluator variant_get_ptr_operator_evaluator = nullptr;
  GDExtensionInterfaceVariantGetPtrBuiltinMethod variant_get_ptr_builtin_method = nullptr;
  GDExtensionInterfaceVariantGetPtrConstructor variant_get_ptr_constructor = nullptr;
  GDExtensionInterfaceVariantGetPtrDestructor variant_get_ptr_destructor = nullptr;
  GDExtensionInterfaceVariantGetPtrUtilityFunction variant_get_ptr_utility_function = nullptr;

  GDExtensionInterfaceStringNewWithUtf8CharsAndLen2 string_new_with_utf8_chars_and_len2 = nullptr;
  GDExtensionInterfaceStringToUtf8Chars string_to_utf8_chars = nullptr;
  GDExtensionInterfaceStringOperatorPlusEqString string_operator_plus_eq_string = nullptr;
  GDExtensionInterfaceStringOperatorIndexConst string_operator_index_const = nullptr;
  GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen string_name_new_with_utf8_chars_and_len = nullptr;

  GDExtensionInterfaceImagePtrw image_ptrw = nullptr;
  GDExtensionInterfaceImagePtr image_ptr = nullptr;
  GDExtensionInterfaceArrayOperatorIndex array_operator_index = nullptr;
  GDExtensionInterfaceArrayOperatorIndexConst array_operator_index_const = nullptr;
  GDExtensionInterfaceDictionaryOperatorIndex dictionary_operator_index = nullptr;
  GDExtensionInterfacePackedByteArrayOperatorIndex packed_byte_array_operator_index = nullptr;
  GDExtensionInterfacePackedByteArrayOperatorIndexConst packed_byte_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedInt32ArrayOperatorIndex packed_int32_array_operator_index = nullptr;
  GDExtensionInterfacePackedInt32ArrayOperatorIndexConst packed_int32_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedInt64ArrayOperatorIndex packed_int64_array_operator_index = nullptr;
  GDExtensionInterfacePackedInt64ArrayOperatorIndexConst packed_int64_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedFloat32ArrayOperatorIndex packed_float32_array_operator_index = nullptr;
  GDExtensionInterfacePackedFloat32ArrayOperatorIndexConst packed_float32_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedFloat64ArrayOperatorIndex packed_float64_array_operator_index = nullptr;
  GDExtensionInterfacePackedFloat64ArrayOperatorIndexConst packed_float64_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedStringArrayOperatorIndex packed_string_array_operator_index = nullptr;
  GDExtensionInterfacePackedStringArrayOperatorIndexConst packed_string_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedVector2ArrayOperatorIndex packed_vector2_array_operator_index = nullptr;
  GDExtensionInterfacePackedVector2ArrayOperatorIndexConst packed_vector2_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedVector3ArrayOperatorIndex packed_vector3_array_operator_index = nullptr;
  GDExtensionInterfacePackedVector3ArrayOperatorIndexConst packed_vector3_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedColorArrayOperatorIndex packed_color_array_operator_index = nullptr;
  GDExtensionInterfacePackedColorArrayOperatorIndexConst packed_color_array_operator_index_const = nullptr;
  GDExtensionInterfacePackedVector4ArrayOperatorIndex packed_vector4_array_operator_index = nullptr;
  GDExtensionInterfacePackedVector4ArrayOperatorIndexConst packed_vector4_array_operator_index_const = nullptr;

  GDExtensionInterfaceObjectMethodBindCall object_method_bind_call = nullptr;
  GDExtensionInterfaceObjectMethodBindPtrcall object_method_bind_ptrcall = nullptr;
  GDExtensionInterfaceObjectDestroy object_destroy = nullptr;
  GDExtensionInterfaceGlobalGetSingleton global_get_singleton = nullptr;
  GDExtensionInterfaceObjectGetInstanceBinding object_get_instance_binding = nullptr;
  GDExtensionInterfaceObjectSetInstanceBinding object_set_instance_binding = nullptr;
  GDExtensionInterfaceObjectSetInstance object_set_instance = nullptr;
  GDExtensionInterfaceObjectCastTo object_cast_to = nullptr;
  GDExtensionInterfaceObjectGetInstanceFromId object_get_instance_from_id = nullptr;
  GDExtensionInterfaceObjectGetInstanceId object_get_instance_id = nullptr;
  GDExtensionInterfaceRefSetObject ref_set_object = nullptr;

  GDExtensionInterfaceCallableCustomCreate2 callable_custom_create2 = nullptr;

  GDExtensionInterfaceClassdbConstructObject2 classdb_construct_object2 = nullptr;
  GDExtensionInterfaceClassdbGetMethodBind classdb_get_method_bind = nullptr;
  GDExtensionInterfaceClassdbGetClassTag classdb_get_class_tag = nullptr;
  GDExtensionInterfaceClassdbRegisterExtensionClass5 classdb_register_extension_class5 = nullptr;
  GDExtensionInterfaceClassdbRegisterExtensionClassMethod classdb_register_extension_class_method = nullptr;
  GDExtensionInterfaceClassdbRegisterExtensionClassProperty classdb_register_extension_class_property = nullptr;
  GDExtensionInterfaceClassdbRegisterExtensionClassSignal classdb_register_extension_class_signal = nullptr;
  GDExtensionInterfaceClassdbUnregisterExtensionClass classdb_unregister_extension_class = nullptr;

  // Looked up but not required: the editor's help, which only an engine with
  // an editor acts on (null where the engine lacks the function).
  GDExtensionsInterfaceEditorHelpLoadXmlFromUtf8CharsAndLen editor_help_load_xml_from_utf8_chars_and_len = nullptr;
};

// This library's table.
Interface& gde();

// Looks every function up by name; the first required one the engine lacks,
// or null when it has them all.
const char* load_interface(GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library);

// The method bind of an engine class's method with the hash of its signature;
// null, with one error line, when the engine has no such method.
GDExtensionMethodBindPtr method_bind(const char* class_name, const char* method, int64_t hash);
GDExtensionPtrBuiltInMethod builtin_method(GDExtensionVariantType type, const char* method, int64_t hash);
GDExtensionPtrUtilityFunction utility_function(const char* name, int64_t hash);
GDExtensionPtrConstructor constructor(GDExtensionVariantType type, int32_t index);
GDExtensionPtrDestructor destructor(GDExtensionVariantType type);

// A pointer call of a method bind (nothing happens for a bind not found).
void ptrcall(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr owner, const GDExtensionConstTypePtr* args,
             GDExtensionTypePtr result);
// A Variant call of a vararg method; a failed call is reported on the error output and gives nil.
Variant call_vararg(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr owner, const std::vector<Variant>& args);
void call_utility(GDExtensionPtrUtilityFunction function, const std::vector<Variant>& args);

// Whether the caller runs on the engine's main thread (the one that initialized the library).
bool is_main_thread();

}  // namespace detail
}  // namespace godot
