/* The C interface between the stand-in engine and an extension library.
 *
 * An extension exports one entry function. The engine calls it with an
 * interface-lookup function (interface functions are found by name), a handle
 * for the library, and an initialization record that the entry fills. Every
 * later call from the extension into the engine's class registry goes through
 * functions found by that lookup; every call from the engine into the
 * extension goes through the function pointers the extension hands over.
 *
 * Values cross as pointers: a Variant argument points to a godot::Variant, a
 * typed argument points to the native value (int64_t, double, bool, String,
 * Transform3D, ..., and godot::Object* for objects). */
#ifndef GODOT_STANDIN_EXTENSION_INTERFACE_H
#define GODOT_STANDIN_EXTENSION_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t GDExtensionBool;
typedef void* GDExtensionObjectPtr;
typedef void* GDExtensionClassInstancePtr;
typedef void* GDExtensionClassLibraryPtr;
typedef const void* GDExtensionConstVariantPtr;
typedef void* GDExtensionVariantPtr;
typedef const void* GDExtensionConstTypePtr;
typedef void* GDExtensionTypePtr;

typedef void (*GDExtensionInterfaceFunctionPtr)(void);
typedef GDExtensionInterfaceFunctionPtr (*GDExtensionInterfaceGetProcAddress)(const char* p_function_name);

typedef enum {
  GDEXTENSION_INITIALIZATION_CORE = 0,
  GDEXTENSION_INITIALIZATION_SERVERS = 1,
  GDEXTENSION_INITIALIZATION_SCENE = 2,
  GDEXTENSION_INITIALIZATION_EDITOR = 3,
  GDEXTENSION_MAX_INITIALIZATION_LEVEL = 4,
} GDExtensionInitializationLevel;

typedef struct {
  GDExtensionInitializationLevel minimum_initialization_level;
  void* userdata;
  void (*initialize)(void* userdata, GDExtensionInitializationLevel p_level);
  void (*deinitialize)(void* userdata, GDExtensionInitializationLevel p_level);
} GDExtensionInitialization;

typedef GDExtensionBool (*GDExtensionInitializationFunction)(GDExtensionInterfaceGetProcAddress p_get_proc_address,
                                                             GDExtensionClassLibraryPtr p_library,
                                                             GDExtensionInitialization* r_initialization);

/* Calls. */
typedef enum {
  GDEXTENSION_CALL_OK = 0,
  GDEXTENSION_CALL_ERROR_INVALID_METHOD = 1,
  GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT = 2,
  GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
  GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
  GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL = 5,
  GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST = 6,
  /* The stand-in's own: the body refused (instance in use) or failed. */
  GDEXTENSION_CALL_ERROR_METHOD_FAILED = 7,
} GDExtensionCallErrorType;

typedef struct {
  GDExtensionCallErrorType error;
  int32_t argument;
  int32_t expected;
} GDExtensionCallError;

typedef void (*GDExtensionClassMethodCall)(void* method_userdata, GDExtensionClassInstancePtr p_instance,
                                           const GDExtensionConstVariantPtr* p_args, int64_t p_argument_count,
                                           GDExtensionVariantPtr r_return, GDExtensionCallError* r_error);
typedef void (*GDExtensionClassMethodPtrCall)(void* method_userdata, GDExtensionClassInstancePtr p_instance,
                                              const GDExtensionConstTypePtr* p_args, GDExtensionTypePtr r_ret);

/* Classes. */
typedef GDExtensionObjectPtr (*GDExtensionClassCreateInstance)(void* p_class_userdata,
                                                               GDExtensionBool p_notify_postinitialize);
typedef void (*GDExtensionClassFreeInstance)(void* p_class_userdata, GDExtensionClassInstancePtr p_instance);
typedef void (*GDExtensionClassCallVirtual)(GDExtensionClassInstancePtr p_instance,
                                            const GDExtensionConstTypePtr* p_args, GDExtensionTypePtr r_ret);
typedef GDExtensionClassCallVirtual (*GDExtensionClassGetVirtual)(void* p_class_userdata, const char* p_name,
                                                                  uint32_t p_hash);

typedef struct {
  GDExtensionBool is_virtual;
  GDExtensionBool is_abstract;
  GDExtensionBool is_exposed;
  GDExtensionBool is_runtime;
  GDExtensionClassCreateInstance create_instance_func; /* null: the class has no instances */
  GDExtensionClassFreeInstance free_instance_func;
  GDExtensionClassGetVirtual get_virtual_func;
  void* class_userdata;
} GDExtensionClassCreationInfo;

/* Property usage and method flags, with the engine's values. */
enum {
  GDEXTENSION_PROPERTY_USAGE_STORAGE = 2,
  GDEXTENSION_PROPERTY_USAGE_EDITOR = 4,
  GDEXTENSION_PROPERTY_USAGE_DEFAULT = 6,
};
enum {
  GDEXTENSION_METHOD_FLAG_NORMAL = 1,
  GDEXTENSION_METHOD_FLAG_EDITOR = 2,
  GDEXTENSION_METHOD_FLAG_CONST = 4,
  GDEXTENSION_METHOD_FLAG_VIRTUAL = 8,
  GDEXTENSION_METHOD_FLAG_VARARG = 16,
  GDEXTENSION_METHOD_FLAG_STATIC = 32,
};
typedef enum {
  GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE = 0,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64 = 4,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT32 = 7,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT = 9,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE = 10,
} GDExtensionClassMethodArgumentMetadata;

typedef struct {
  uint32_t type; /* a Variant type number */
  const char* name;
  const char* class_name; /* for objects: the class; else "" */
  uint32_t hint;
  const char* hint_string;
  uint32_t usage;
} GDExtensionPropertyInfo;

typedef struct {
  const char* name;
  void* method_userdata;
  GDExtensionClassMethodCall call_func;
  GDExtensionClassMethodPtrCall ptrcall_func;
  uint32_t method_flags;
  GDExtensionBool has_return_value;
  GDExtensionPropertyInfo return_value_info;
  GDExtensionClassMethodArgumentMetadata return_value_metadata;
  uint32_t argument_count;
  const GDExtensionPropertyInfo* arguments_info;
  const GDExtensionClassMethodArgumentMetadata* arguments_metadata;
} GDExtensionClassMethodInfo;

/* Interface functions, looked up by the names in quotes. */

/* "classdb_register_extension_class" */
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClass)(GDExtensionClassLibraryPtr p_library,
                                                                  const char* p_class_name,
                                                                  const char* p_parent_class_name,
                                                                  const GDExtensionClassCreationInfo* p_info);
/* "classdb_register_extension_class_method" */
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassMethod)(
    GDExtensionClassLibraryPtr p_library, const char* p_class_name, const GDExtensionClassMethodInfo* p_method_info);
/* "classdb_register_extension_class_property" */
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassProperty)(GDExtensionClassLibraryPtr p_library,
                                                                          const char* p_class_name,
                                                                          const GDExtensionPropertyInfo* p_info,
                                                                          const char* p_setter, const char* p_getter);
/* "classdb_register_extension_class_signal" */
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassSignal)(GDExtensionClassLibraryPtr p_library,
                                                                        const char* p_class_name,
                                                                        const char* p_signal_name,
                                                                        const GDExtensionPropertyInfo* p_argument_info,
                                                                        int64_t p_argument_count);
/* "classdb_unregister_extension_class" */
typedef void (*GDExtensionInterfaceClassdbUnregisterExtensionClass)(GDExtensionClassLibraryPtr p_library,
                                                                    const char* p_class_name);
/* "classdb_construct_object": a new object of an engine class (the base of an extension instance). */
typedef GDExtensionObjectPtr (*GDExtensionInterfaceClassdbConstructObject)(const char* p_class_name);
/* "object_set_instance": attaches an extension instance to the object. */
typedef void (*GDExtensionInterfaceObjectSetInstance)(GDExtensionObjectPtr p_object, const char* p_class_name,
                                                      GDExtensionClassInstancePtr p_instance);
/* "object_notify_postinitialize" */
typedef void (*GDExtensionInterfaceObjectNotifyPostinitialize)(GDExtensionObjectPtr p_object);
/* "print_line": the engine's plain print. */
typedef void (*GDExtensionInterfacePrintLine)(const char* p_text);
/* "print_error" and "print_warning": the engine adds the reporting function and source location. */
typedef void (*GDExtensionInterfacePrintError)(const char* p_description, const char* p_function, const char* p_file,
                                               int32_t p_line, GDExtensionBool p_editor_notify);
typedef void (*GDExtensionInterfacePrintWarning)(const char* p_description, const char* p_function, const char* p_file,
                                                 int32_t p_line, GDExtensionBool p_editor_notify);
/* "is_main_thread" */
typedef GDExtensionBool (*GDExtensionInterfaceIsMainThread)(void);

#ifdef __cplusplus
}
#endif

#endif
