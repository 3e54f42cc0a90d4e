#!/usr/bin/env python3
"""Writes the generated half of the engine binding from the engine's own API
description (`godot --dump-extension-api` writes extension_api.json).

    generate.py EXTENSION_API_JSON ENGINE_CLASSES_TXT OUT_DIR

What it writes into OUT_DIR (C++, never kept in git):

  include/godot/gen/layout.hpp    the builtin types' sizes and member offsets of
                                  the 64-bit build ("float_64"), which the
                                  hand-written value types check with
                                  static_assert; the global enums
  include/godot/gen/classes.hpp   one wrapper class per engine class the
                                  extension calls (the list in ENGINE_CLASSES_TXT
                                  and every ancestor of those), with its enums,
                                  constants, singleton and methods
  include/godot/gen/builtins.hpp  the builtin types' methods and the utility
                                  functions the hand-written core calls
  src/classes_N.cpp, builtins.cpp their bodies: each method bind is looked up
                                  once by class, name and hash, and called with
                                  the engine's pointer call

A method whose signature names a type the binding doesn't carry (a class that
is not generated, a native structure, a Signal) is left out; so are virtual
methods, which the registration side answers instead. Only what changes is
rewritten, so that the build recompiles nothing after an unchanged dump.
"""
import json
import os
import sys

# The builtin types' methods and the utility functions the hand-written core
# calls, by the dump's names.
BUILTIN_METHODS = {
    "String": ["length", "substr", "replace", "num", "num_int64"],
    "NodePath": ["get_name_count", "get_name", "get_subname_count", "get_subname", "is_absolute"],
    "Callable": ["is_null", "is_custom", "get_object_id", "get_method"],
    "Array": ["size", "push_back", "clear", "resize"],
    "Dictionary": ["size", "has", "erase", "clear", "keys", "values", "get"],
    "PackedByteArray": ["size", "resize", "push_back"],
    "PackedInt32Array": ["size", "resize", "push_back"],
    "PackedInt64Array": ["size", "resize", "push_back"],
    "PackedFloat32Array": ["size", "resize", "push_back"],
    "PackedFloat64Array": ["size", "resize", "push_back"],
    "PackedStringArray": ["size", "resize", "push_back"],
    "PackedVector2Array": ["size", "resize", "push_back"],
    "PackedVector3Array": ["size", "resize", "push_back"],
    "PackedColorArray": ["size", "resize", "push_back"],
    "PackedVector4Array": ["size", "resize", "push_back"],
}
UTILITY_FUNCTIONS = ["print", "type_convert"]
# Members of engine classes that the interface gives rather than a method
# bind; the hand-written core defines them (src/extras.cpp).
EXTRA_MEMBERS = {
    "Image": ["  // The pixels in place (the interface's image_ptrw and image_ptr).\n",
              "  uint8_t* ptrw();\n", "  const uint8_t* ptr() const;\n"],
}

# Value types the binding carries, each with the C++ type of the same layout.
BUILTIN_TYPES = {
    "String", "StringName", "NodePath", "Variant", "Array", "Dictionary", "Callable", "RID",
    "Vector2", "Vector2i", "Rect2", "Rect2i", "Vector3", "Vector3i", "Transform2D", "Vector4", "Vector4i",
    "Plane", "Quaternion", "AABB", "Basis", "Transform3D", "Projection", "Color",
    "PackedByteArray", "PackedInt32Array", "PackedInt64Array", "PackedFloat32Array", "PackedFloat64Array",
    "PackedStringArray", "PackedVector2Array", "PackedVector3Array", "PackedColorArray", "PackedVector4Array",
}
INT_META = {
    None: "int64_t", "int64": "int64_t", "int32": "int32_t", "int16": "int16_t", "int8": "int8_t",
    "uint64": "uint64_t", "uint32": "uint32_t", "uint16": "uint16_t", "uint8": "uint8_t", "char32": "char32_t",
}
CPP_KEYWORDS = {
    "class", "default", "char", "template", "operator", "new", "delete", "this", "namespace", "register",
    "bool", "int", "float", "double", "union", "enum", "struct", "case", "switch", "return", "export", "signed",
    "unsigned", "const", "static", "virtual", "private", "public", "protected", "friend", "typename", "typeid",
    "inline", "auto", "short", "long", "void", "volatile", "while", "for", "do", "if", "else", "break", "continue",
    "goto", "try", "catch", "throw", "true", "false", "sizeof", "explicit", "mutable", "extern", "not", "and", "or",
    "xor", "bitand", "bitor", "compl", "object", "owner",
}
# The variant type number of each builtin type, as the interface's enum names it.
VARIANT_TYPE = {
    "Nil": "NIL", "bool": "BOOL", "int": "INT", "float": "FLOAT", "String": "STRING", "Vector2": "VECTOR2",
    "Vector2i": "VECTOR2I", "Rect2": "RECT2", "Rect2i": "RECT2I", "Vector3": "VECTOR3", "Vector3i": "VECTOR3I",
    "Transform2D": "TRANSFORM2D", "Vector4": "VECTOR4", "Vector4i": "VECTOR4I", "Plane": "PLANE",
    "Quaternion": "QUATERNION", "AABB": "AABB", "Basis": "BASIS", "Transform3D": "TRANSFORM3D",
    "Projection": "PROJECTION", "Color": "COLOR", "StringName": "STRING_NAME", "NodePath": "NODE_PATH",
    "RID": "RID", "Object": "OBJECT", "Callable": "CALLABLE", "Signal": "SIGNAL", "Dictionary": "DICTIONARY",
    "Array": "ARRAY", "PackedByteArray": "PACKED_BYTE_ARRAY", "PackedInt32Array": "PACKED_INT32_ARRAY",
    "PackedInt64Array": "PACKED_INT64_ARRAY", "PackedFloat32Array": "PACKED_FLOAT32_ARRAY",
    "PackedFloat64Array": "PACKED_FLOAT64_ARRAY", "PackedStringArray": "PACKED_STRING_ARRAY",
    "PackedVector2Array": "PACKED_VECTOR2_ARRAY", "PackedVector3Array": "PACKED_VECTOR3_ARRAY",
    "PackedColorArray": "PACKED_COLOR_ARRAY", "PackedVector4Array": "PACKED_VECTOR4_ARRAY",
}
HEADER = "// Generated by korvex-godot/binding/generate.py from the engine's extension_api.json: do not edit.\n"
CHUNKS = 4  # classes_0.cpp .. classes_3.cpp, compiled side by side


def ident(name):
    return name + "_" if name in CPP_KEYWORDS else name


class Api:
    def __init__(self, api, wanted):
        self.api = api
        self.classes = {c["name"]: c for c in api["classes"]}
        self.singletons = {s["name"] for s in api["singletons"]}
        self.builtins = {b["name"]: b for b in api["builtin_classes"]}
        self.global_enums = {e["name"] for e in api["global_enums"] if "." not in e["name"]}
        chosen = set()
        for name in wanted:
            if name not in self.classes:
                sys.exit(f"generate.py: the engine has no class {name}")
            while name and name not in chosen:
                chosen.add(name)
                name = self.classes[name].get("inherits")
        # Parents before children, so that every base is declared first.
        self.order = sorted(chosen, key=lambda n: (self.depth(n), n))
        self.declared = set()

    def depth(self, name):
        depth = 0
        while self.classes[name].get("inherits"):
            name = self.classes[name]["inherits"]
            depth += 1
        return depth

    def is_ref(self, name):
        return self.classes[name]["is_refcounted"]

    def enum_type(self, spec):
        """The C++ type of "enum::X.Y" or "bitfield::X.Y", or None."""
        name = spec.split("::", 1)[1]
        if "." in name:
            owner, enum = name.split(".", 1)
            if owner not in self.classes or owner not in self.order:
                return None
            # A nested enum can be named once its class is declared; before
            # that, its values travel as plain integers.
            return f"{owner}::{enum}" if owner in self.declared else "int64_t"
        return name if name in self.global_enums else None

    def map_type(self, t, meta):
        """(C++ type, kind) for a dump type, or None when the binding doesn't carry it."""
        if t == "bool":
            return "bool", "bool"
        if t == "int":
            return INT_META.get(meta, "int64_t"), "int"
        if t == "float":
            return ("float" if meta == "float" else "double"), "float"
        if t.startswith("enum::"):
            c = self.enum_type(t)
            return (c, "enum") if c else None
        if t.startswith("bitfield::"):
            return ("uint64_t", "int") if self.enum_type(t) else None
        if t.startswith("typedarray::"):
            return "Array", "builtin"
        if t.startswith("typeddictionary::"):
            return "Dictionary", "builtin"
        if t in BUILTIN_TYPES:
            return t, "builtin"
        if t in self.classes:
            if t not in self.order:
                return None
            return (f"Ref<{t}>", "ref") if self.is_ref(t) else (f"{t}*", "object")
        return None

    def default(self, t, kind, ctype, text):
        """The C++ form of a default argument, or None when it has none here."""
        if kind == "bool" and text in ("true", "false"):
            return text
        if kind in ("int", "float"):
            try:
                float(text)
                return text
            except ValueError:
                return None
        if kind == "enum":
            return f"{ctype}({text})" if text.lstrip("-").isdigit() else None
        if kind in ("object", "ref"):
            return "nullptr" if kind == "object" and text == "null" else (f"{ctype}()" if text == "null" else None)
        if t == "String" and text.startswith('"') and text.endswith('"'):
            return text
        if t == "StringName" and text.startswith('&"') and text.endswith('"'):
            return "StringName()" if text == '&""' else f"StringName({text[1:]})"
        if t == "NodePath" and text == 'NodePath("")':
            return "NodePath()"
        if t == "Variant" and text == "null":
            return "Variant()"
        if ctype in ("Array", "Dictionary") and (text in ("[]", "{}") or text.endswith("([])")):
            return f"{ctype}()"
        if text == f"{t}()" or text == "Callable()" or text == "RID()":
            return f"{t}()"
        if t in ("Vector2", "Vector2i", "Vector3", "Vector3i", "Rect2", "Rect2i", "Color") and text.startswith(t + "("):
            return text
        if t == "Transform3D" and text == "Transform3D(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)":
            return "Transform3D()"
        return None


# ---- Method signatures and bodies ----

def method_signature(api, method):
    """(return (ctype, kind) or None, [(name, ctype, kind, default)]) or None when left out."""
    ret = None
    rv = method.get("return_value") or ({"type": method["return_type"]} if "return_type" in method else None)
    if rv:
        ret = api.map_type(rv["type"], rv.get("meta"))
        if ret is None:
            return None
    args = []
    for a in method.get("arguments", []):
        m = api.map_type(a["type"], a.get("meta"))
        if m is None:
            return None
        default = api.default(a["type"], m[1], m[0], a["default_value"]) if "default_value" in a else None
        args.append([ident(a["name"]), m[0], m[1], default])
    # C++ defaults are trailing only: none before the last argument without one.
    for i in range(len(args)):
        if args[i][3] is None:
            for j in range(i):
                args[j][3] = None
    return ret, args


def param(ctype, kind):
    return f"const {ctype}&" if kind in ("builtin", "ref") else ctype


def encode_lines(args):
    """Lines that put each argument into the form the engine's pointer call reads."""
    lines, names = [], []
    for i, (name, ctype, kind, _) in enumerate(args):
        if kind == "bool":
            names.append(f"&{name}")
        elif kind in ("int", "enum"):
            lines.append(f"  const int64_t a{i}_ = int64_t({name});")
            names.append(f"&a{i}_")
        elif kind == "float":
            lines.append(f"  const double a{i}_ = double({name});")
            names.append(f"&a{i}_")
        elif kind in ("object", "ref"):
            lines.append(f"  GDExtensionObjectPtr a{i}_ = detail::owner_of({name});")
            names.append(f"&a{i}_")
        else:
            names.append(f"&{name}")
    return lines, names


def return_lines(ret, call):
    """Lines that call (with `call` taking the result slot) and give the result back."""
    if ret is None:
        return [f"  {call('nullptr')};"]
    ctype, kind = ret
    if kind == "bool":
        return ["  bool ret_ = false;", f"  {call('&ret_')};", "  return ret_;"]
    if kind in ("int", "enum"):
        return ["  int64_t ret_ = 0;", f"  {call('&ret_')};", f"  return {ctype}(ret_);"]
    if kind == "float":
        return ["  double ret_ = 0;", f"  {call('&ret_')};", f"  return {ctype}(ret_);"]
    if kind == "object":
        return ["  GDExtensionObjectPtr ret_ = nullptr;", f"  {call('&ret_')};",
                f"  return detail::wrapper_of<{ctype[:-1]}>(ret_);"]
    if kind == "ref":
        inner = ctype[4:-1]
        return ["  GDExtensionObjectPtr ret_ = nullptr;", f"  {call('&ret_')};",
                f"  return {ctype}::adopt(detail::wrapper_of<{inner}>(ret_));"]
    return [f"  {ctype} ret_;", f"  {call('&ret_')};", "  return ret_;"]


def class_method(api, cname, method, names_taken):
    """(declaration, definition) of one engine class method, or None."""
    if method.get("is_virtual"):
        return None
    sig = method_signature(api, method)
    if sig is None:
        return None
    ret, args = sig
    name = ident(method["name"])
    static = method.get("is_static", False)
    const = " const" if method.get("is_const") and not static else ""
    rtype = ret[0] if ret else "void"
    if method.get("is_vararg"):
        # Fixed arguments, then the rest as Variants; a template forwards loose ones.
        vname = name + "v" if name + "v" not in names_taken else name + "_vararg"
        fixed = [f"{param(c, k)} {n}" for n, c, k, _ in args]
        decl_params = ", ".join(fixed + ["const std::vector<Variant>& rest"])
        fwd = ", ".join([n for n, _, _, _ in args] + ["std::vector<Variant>{Variant(rest)...}"])
        tparams = ", ".join(fixed + ["const A&... rest"])
        decl = (f"  {'static ' if static else ''}{rtype} {vname}({decl_params}){const};\n"
                f"  template <class... A>\n"
                f"  {'static ' if static else ''}{rtype} {name}({tparams}){const} {{ return {vname}({fwd}); }}\n")
        body = [f"{rtype} {cname}::{vname}({decl_params}){const} {{",
                f"  static const GDExtensionMethodBindPtr bind_ = detail::method_bind(\"{cname}\", \"{method['name']}\", {method['hash']}u);",
                "  std::vector<Variant> all_;",
                f"  all_.reserve({len(args)} + rest.size());"]
        body += [f"  all_.emplace_back({n});" for n, _, _, _ in args]
        body += ["  all_.insert(all_.end(), rest.begin(), rest.end());"]
        if static:
            body += ["  Variant ret_ = detail::call_vararg(bind_, nullptr, all_);"]
        else:
            body += ["  Variant ret_;", "  if (_owner) ret_ = detail::call_vararg(bind_, _owner, all_);"]
        body += ["  (void)ret_;"] if ret is None else [f"  return detail::from_variant<{rtype}>(ret_);"]
        return decl, "\n".join(body) + "\n}\n"
    params_decl = ", ".join(f"{param(c, k)} {n}" + (f" = {d}" if d else "") for n, c, k, d in args)
    params_def = ", ".join(f"{param(c, k)} {n}" for n, c, k, _ in args)
    decl = f"  {'static ' if static else ''}{rtype} {name}({params_decl}){const};\n"
    enc, ptrs = encode_lines(args)
    owner = "nullptr" if static else "_owner"
    body = [f"{rtype} {cname}::{name}({params_def}){const} {{",
            f"  static const GDExtensionMethodBindPtr bind_ = detail::method_bind(\"{cname}\", \"{method['name']}\", {method['hash']}u);"]
    body += enc
    if ptrs:
        body.append(f"  const GDExtensionConstTypePtr args_[] = {{{', '.join(ptrs)}}};")
        args_name = "args_"
    else:
        args_name = "nullptr"
    # An object the engine freed (its wrapper kept until the library's call
    # returns) takes no call, and is handed to none: the empty value instead.
    freed = ([] if static else ["!_owner"]) + [f"detail::gone({n})" for n, _, k, _ in args if k in ("object", "ref")]
    guard = f"if (!({' || '.join(freed)})) " if freed else ""
    body += return_lines(ret, lambda slot: f"{guard}detail::ptrcall(bind_, {owner}, {args_name}, {slot})")
    return decl, "\n".join(body) + "\n}\n"


def enum_decl(enum, indent):
    underlying = "uint64_t" if enum.get("is_bitfield") else "int64_t"
    values = ", ".join(f"{v['name']} = {v['value']}" for v in enum["values"])
    return f"{indent}enum {enum['name']} : {underlying} {{ {values} }};\n"


def write_classes(api, out_h, out_cpp):
    h = [HEADER, "// The engine's classes as wrappers of engine objects (see godot/wrapped.hpp).\n",
         "#pragma once\n\n#include <vector>\n\n#include \"godot/wrapped.hpp\"\n\nnamespace godot {\n\n"]
    h += [f"class {n};\n" for n in api.order]
    bodies = {n: [] for n in api.order}
    for n in api.order:
        api.declared.add(n)
        c = api.classes[n]
        base = c.get("inherits") or "Wrapped"
        h.append(f"\nclass {n} : public {base} {{\n public:\n")
        h.append(f"  static const char* get_class_static() {{ return \"{n}\"; }}\n")
        for e in c.get("enums", []):
            h.append(enum_decl(e, "  "))
        for k in c.get("constants", []):
            h.append(f"  static constexpr int64_t {k['name']} = {k['value']};\n")
        if n in api.singletons:
            h.append(f"  static {n}* get_singleton();\n")
            bodies[n].append(f"{n}* {n}::get_singleton() {{ return detail::singleton<{n}>(\"{n}\"); }}\n")
        elif c.get("is_instantiable"):
            h.append(f"  // A new engine object of the class.\n  {n}() : {n}(detail::NewObject{{\"{n}\"}}) {{}}\n")
        h.extend(EXTRA_MEMBERS.get(n, []))
        names_taken = {m["name"] for m in c.get("methods", [])}
        for m in c.get("methods", []):
            made = class_method(api, n, m, names_taken)
            if made:
                h.append(made[0])
                bodies[n].append(made[1])
        h.append(f"\n protected:\n  explicit {n}(detail::NewObject tag) : {base}(tag) {{}}\n"
                 f"  explicit {n}(detail::Existing tag) : {base}(tag) {{}}\n"
                 f"  template <class T>\n  friend Wrapped* detail::wrap(GDExtensionObjectPtr owner);\n}};\n")
    h.append("\n}  // namespace godot\n")
    write(out_h, "".join(h))

    # The wrappers for existing objects: the most derived class first.
    table = sorted(api.order, key=lambda n: -api.depth(n))
    factory = [HEADER, "#include \"godot/gen/classes.hpp\"\n\nnamespace godot::detail {\n\n",
               "const WrapperKind WRAPPER_KINDS[] = {\n"]
    factory += [f"    {{\"{n}\", &wrap<{n}>}},\n" for n in table]
    factory.append(f"}};\nconst size_t WRAPPER_KIND_COUNT = {len(table)};\n\n}}  // namespace godot::detail\n")
    write(os.path.join(out_cpp, "wrapper_kinds.cpp"), "".join(factory))

    # Each class's methods to the chunk with the fewest so far, largest first.
    chunks = [[] for _ in range(CHUNKS)]
    for n in sorted(api.order, key=lambda n: (-len(bodies[n]), n)):
        min(chunks, key=len).extend(bodies[n])
    for i, chunk in enumerate(chunks):
        text = HEADER + "#include \"godot/gen/classes.hpp\"\n#include \"godot/interface.hpp\"\n\nnamespace godot {\n\n" + "\n".join(chunk) + \
            "\n}  // namespace godot\n"
        write(os.path.join(out_cpp, f"classes_{i}.cpp"), text)


def write_layout(api, out_h):
    h = [HEADER, "// The builtin types' sizes and member offsets in the engine's 64-bit build, and the\n",
         "// global enums.\n#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\nnamespace godot::layout {\n\n"]
    sizes = next(s for s in api.api["builtin_class_sizes"] if s["build_configuration"] == "float_64")["sizes"]
    for s in sizes:
        h.append(f"inline constexpr size_t SIZE_{s['name']} = {s['size']};\n")
    offsets = next(s for s in api.api["builtin_class_member_offsets"] if s["build_configuration"] == "float_64")
    h.append("\n")
    for c in offsets["classes"]:
        for m in c["members"]:
            h.append(f"inline constexpr size_t OFFSET_{c['name']}_{m['member']} = {m['offset']};\n")
    h.append("\n}  // namespace godot::layout\n\nnamespace godot {\n\n")
    for e in api.api["global_enums"]:
        if "." not in e["name"]:
            h.append(enum_decl(e, ""))
    hd = api.api["header"]
    h.append(f"\n// The engine the binding was made from.\ninline constexpr int ENGINE_VERSION_MAJOR = {hd['version_major']};\n"
             f"inline constexpr int ENGINE_VERSION_MINOR = {hd['version_minor']};\n"
             f"inline constexpr int ENGINE_VERSION_PATCH = {hd['version_patch']};\n")
    h.append("\n}  // namespace godot\n")
    write(out_h, "".join(h))


def write_builtins(api, out_h, out_cpp):
    h = [HEADER, "// The builtin types' methods and the utility functions the binding's core calls,\n",
         "// as free functions: gen::<Type>_<method>(self, arguments...).\n",
         "#pragma once\n\n#include <vector>\n\n#include \"godot/variant.hpp\"\n\nnamespace godot::gen {\n\n"]
    cpp = [HEADER, "#include \"godot/gen/builtins.hpp\"\n\n#include \"godot/interface.hpp\"\n\nnamespace godot::gen {\n\n"]
    for bname, methods in BUILTIN_METHODS.items():
        b = api.builtins[bname]
        found = {m["name"]: m for m in b["methods"]}
        for mname in methods:
            m = found.get(mname)
            if m is None:
                sys.exit(f"generate.py: the engine's {bname} has no method {mname}")
            sig = method_signature(api, m)
            if sig is None or m.get("is_vararg"):
                sys.exit(f"generate.py: {bname}.{mname} has a signature the binding doesn't carry")
            ret, args = sig
            rtype = ret[0] if ret else "void"
            static = m.get("is_static", False)
            self_param = [] if static else [f"{'const ' if m.get('is_const') else ''}{bname}& self"]
            params = ", ".join(self_param + [f"{param(c, k)} {n}" for n, c, k, _ in args])
            h.append(f"{rtype} {bname}_{mname}({params});\n")
            enc, ptrs = encode_lines(args)
            base = "nullptr" if static else f"const_cast<{bname}*>(&self)" if m.get("is_const") else "&self"
            body = [f"{rtype} {bname}_{mname}({params}) {{",
                    f"  static const GDExtensionPtrBuiltInMethod method_ = detail::builtin_method(GDEXTENSION_VARIANT_TYPE_{VARIANT_TYPE[bname]}, \"{mname}\", {m['hash']}u);"]
            body += enc
            if ptrs:
                body.append(f"  const GDExtensionConstTypePtr args_[] = {{{', '.join(ptrs)}}};")
            args_name = "args_" if ptrs else "nullptr"
            body += return_lines(ret, lambda slot: f"method_({base}, {args_name}, {slot}, {len(args)})")
            cpp.append("\n".join(body) + "\n}\n\n")
    utilities = {u["name"]: u for u in api.api["utility_functions"]}
    for uname in UTILITY_FUNCTIONS:
        u = utilities[uname]
        lookup = (f"  static const GDExtensionPtrUtilityFunction function_ = "
                  f"detail::utility_function(\"{uname}\", {u['hash']}u);\n")
        if u.get("is_vararg"):
            # Every argument a Variant, the result (if any) left.
            h.append(f"void utility_{uname}(const std::vector<Variant>& args);\n")
            cpp.append(f"void utility_{uname}(const std::vector<Variant>& args) {{\n{lookup}"
                       f"  detail::call_utility(function_, args);\n}}\n\n")
            continue
        sig = method_signature(api, u)
        if sig is None:
            sys.exit(f"generate.py: the utility function {uname} has a signature the binding doesn't carry")
        ret, args = sig
        rtype = ret[0] if ret else "void"
        params = ", ".join(f"{param(c, k)} {n}" for n, c, k, _ in args)
        h.append(f"{rtype} utility_{uname}({params});\n")
        enc, ptrs = encode_lines(args)
        body = [f"{rtype} utility_{uname}({params}) {{", lookup.rstrip("\n")] + enc
        body.append(f"  const GDExtensionConstTypePtr args_[] = {{{', '.join(ptrs)}}};")
        body += return_lines(ret, lambda slot: f"function_({slot}, args_, {len(args)})")
        cpp.append("\n".join(body) + "\n}\n\n")
    h.append("\n}  // namespace godot::gen\n")
    cpp.append("}  // namespace godot::gen\n")
    write(out_h, "".join(h))
    write(os.path.join(out_cpp, "builtins.cpp"), "".join(cpp))


def write(path, text):
    """Writes a file whole, only when its text changes."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: generate.py EXTENSION_API_JSON ENGINE_CLASSES_TXT OUT_DIR")
    with open(sys.argv[1], encoding="utf-8") as f:
        dump = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        wanted = [line.split("#")[0].strip() for line in f]
    api = Api(dump, [w for w in wanted if w])
    out = sys.argv[3]
    inc = os.path.join(out, "include", "godot", "gen")
    src = os.path.join(out, "src")
    write_layout(api, os.path.join(inc, "layout.hpp"))
    write_classes(api, os.path.join(inc, "classes.hpp"), src)
    write_builtins(api, os.path.join(inc, "builtins.hpp"), src)


if __name__ == "__main__":
    main()
