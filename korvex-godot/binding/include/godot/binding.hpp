// The extension binding: what the library's own code uses to meet the engine.
// The entry resolves the engine's interface (interface.hpp), the classes are
// registered level by level (descriptor, create and free, virtual lookup,
// methods, properties, signals), and every call from the engine into a class
// runs through one call frame:
//
//  - typed calls (arguments already of the declared types, as the engine's
//    pointer call lays them out) and dynamic calls (Variants with their
//    count; the count must match exactly, no defaults);
//  - arguments converted first to last by the engine's strict rules
//    (Variant::can_convert_strict); an object parameter must be a non-null
//    object of its class (an OptionalObject parameter may also be null); a
//    list of texts (PackedStringArray) takes an Array as checked_texts does;
//  - the instance held for the body: shared for const methods, exclusive for
//    the others and for engine callbacks, nothing for static methods; a
//    conflicting hold refuses the call at once. A counted object
//    (RefCounted) is also referenced for the call: a script that lets go of
//    the game's last reference meanwhile leaves it alive until the call is
//    done, when it goes with the frame's reference;
//  - the hold ends before the result is converted, and is suspended while the
//    object emits one of its own signals or otherwise calls out into code
//    that may run the game's scripts (ExtensionInstance::call_out): a print
//    (a logger the game added runs on every line), a signal, a node shown,
//    hidden, added or taken away (its signals and the scene tree's); a script
//    may free the object there, and then the call out answers false, the
//    body returns at once and the frame lets go of a hold it no longer has;
//  - what a script frees meanwhile of the library's (an object's own part,
//    any wrapper) is kept until the outermost call from the engine returns
//    (detail::EngineCall, wrapped.hpp), and an engine call on a freed
//    object does nothing: a body that goes on after an engine call that
//    wasn't a call out (a resource's setter that emits its changed signal,
//    say) reaches no freed memory, and ends at its next call out;
//  - a value the library would turn into text is refused when it is an
//    Object or holds one, when its Arrays and Dictionaries nest past
//    TEXT_NESTING_LEVELS or hold themselves, or when its text would take
//    more than TEXT_CHARACTERS to write (checked_text, checked_texts): an Object's
//    text is its _to_string, a script's, the engine cuts the text of a
//    deeper value short with an error on its output, where a logger the
//    game added runs, and writes the same container, String or packed array
//    out each time it is held, a Callable or a Signal with its names of any
//    length and a float with every digit, so that a few dozen Arrays each
//    holding the next twice would take days, and a long String held a
//    thousand times minutes; a body refuses it by throwing WrongType, which
//    is reported as an argument of the wrong type is;
//  - a refused or failed call (an exception in the body included) is reported
//    once on the engine's error output and answers with the method's failure
//    value, in both call forms: the empty value of its result type (false,
//    0, "", an empty Array or Dictionary, null), or what the method declares
//    (MethodBind::on_refusal: an error text for a method whose "" means
//    success, -1 for one whose 0 is an answer). The engine itself reports
//    any call error a method hands back (and a script's call then stops
//    there), so a refused dynamic call is handed back as a call that
//    succeeded with that value, not as a call error: one report, the
//    binding's. A dynamic call with the wrong count of arguments gives no
//    result (nil);
//  - calls from a thread other than the engine's main thread are refused,
//    but for a static method declared callable from any thread, whose body
//    guards its own state.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "godot/interface.hpp"
#include "godot/object.hpp"

namespace godot {

// The engine's outputs, as the engine's own utility functions and macros name them.
namespace UtilityFunctions {
void print(const String& text);
}
void _err_print_error(const char* function, const char* file, int line, const String& text, bool warning = false);
#define ERR_PRINT(m_text) ::godot::_err_print_error(__func__, __FILE__, __LINE__, (m_text))
#define WARN_PRINT(m_text) ::godot::_err_print_error(__func__, __FILE__, __LINE__, (m_text), true)

// ---- Instances ----

// How an instance is held by the calls running on it.
struct InstanceHold {
  uint32_t shared = 0;
  bool exclusive = false;
  bool destroying = false;
};

// The library's own part of an engine object. It goes with the object: a
// script that frees the object frees it too, even in the middle of one of its
// calls, so whatever may run a script (call_out) says whether the object
// still lives.
class ExtensionInstance {
 public:
  explicit ExtensionInstance(Object* object);
  virtual ~ExtensionInstance() = default;
  ExtensionInstance(const ExtensionInstance&) = delete;
  ExtensionInstance& operator=(const ExtensionInstance&) = delete;

  Object* object() const { return object_; }
  // The object as a counted one; null when its class isn't a RefCounted.
  RefCounted* counted() const { return counted_; }
  // The object's id: valid in the engine's ObjectDB exactly while this part lives.
  ObjectID instance_id() const { return id_; }
  InstanceHold& hold() { return hold_; }
  // How many of its calls from the engine (methods, engine callbacks) are
  // running, nested ones and those suspended in a call out included.
  uint32_t calls_running() const { return running_; }

  // Counts one call running on the instance while it lasts (the instance, if
  // a script frees it meanwhile, is kept until the call returns).
  class RunningCall {
   public:
    explicit RunningCall(ExtensionInstance* instance) : instance_(instance) {
      if (instance_) ++instance_->running_;
    }
    ~RunningCall() {
      if (instance_) --instance_->running_;
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

   private:
    ExtensionInstance* instance_;
  };

  // Runs `call`, which may run the game's scripts (a signal's handlers, a
  // callable, another object's signals), with the running call's hold
  // suspended, so that the scripts may call back into the object. False when
  // a script freed the object meanwhile, or before (then `call` doesn't run):
  // the caller touches nothing of it but returns at once. One look-up of the
  // id in the engine's ObjectDB.
  template <class F>
  [[nodiscard]] bool call_out(F&& call) {
    if (hold_.destroying) return false;  // freed already, kept until the call returns
    const ObjectID id = id_;
    const InstanceHold saved = hold_;
    hold_.shared = 0;
    hold_.exclusive = false;
    std::forward<F>(call)();
    if (!ObjectDB::is_instance_id_valid(id)) return false;
    hold_.shared = saved.shared;
    hold_.exclusive = saved.exclusive;
    return true;
  }

  // Emits one of the object's signals, a call out: false when a handler freed
  // the object (the engine says so on its error output).
  [[nodiscard]] bool emit_signalv(const StringName& signal, const std::vector<Variant>& args);
  template <class... A>
  [[nodiscard]] bool emit_signal(const StringName& signal, const A&... args) {
    return emit_signalv(signal, std::vector<Variant>{Variant(args)...});
  }

  // A line on the engine's output, a warning or an error (which name the
  // place in the library they were written at), each a call out: a logger
  // the game added runs on every line. False when it freed the object.
  [[nodiscard]] bool print(const String& text);
  [[nodiscard]] bool print_warning(const String& text, const char* function = __builtin_FUNCTION(),
                                   const char* file = __builtin_FILE(), int line = __builtin_LINE());
  [[nodiscard]] bool print_error(const String& text, const char* function = __builtin_FUNCTION(),
                                 const char* file = __builtin_FILE(), int line = __builtin_LINE());

 private:
  Object* object_;
  RefCounted* counted_;
  ObjectID id_;
  InstanceHold hold_;
  uint32_t running_ = 0;
};

// Base of an own part whose engine base class is B.
template <class B>
class Extends : public ExtensionInstance {
 public:
  explicit Extends(B* base) : ExtensionInstance(base), base_(base) {}
  B* base() const { return base_; }

 private:
  B* base_;
};

// Runs `call`, which may run the game's scripts (the signals of a node shown,
// hidden, added or taken away, the scene tree's own), on behalf of `object`,
// whose nodes these are: for an object of the library its call out (its hold
// suspended meanwhile), for any other the call and one look-up of its id.
// False when a script freed the object, meanwhile or before (then `call`
// doesn't run): its caller touches nothing of it after, but returns at once.
template <class F>
[[nodiscard]] bool call_out(Object* object, F&& call) {
  if (detail::gone(object)) return false;
  if (auto* own = static_cast<ExtensionInstance*>(object->_get_extension_instance()))
    return own->call_out(std::forward<F>(call));
  const ObjectID id = object->get_instance_id();
  std::forward<F>(call)();
  return ObjectDB::is_instance_id_valid(id);
}

// ---- Values where texts are expected ----
//
// The engine turns any value into text (its str()): an Object by its
// _to_string, which may run the game's scripts (and free what the library is
// working on), a list element by element, and an Array or a Dictionary
// nested deeper than its own limit (101 levels) cut short, with an error on
// its output, where a logger the game added runs (and may free the same).
// Its text writes each part out in full every time it is held: an Array, a
// Dictionary, a String or a packed array, which the engine holds once
// however many values share it, so that 40 Arrays each holding the next
// twice make a text of 2^40 entries and an Array holding one String of a
// million characters a thousand times one of a billion characters; a
// Callable or a Signal with its object's class and its name, of any
// length; a float with every digit, 311 characters for
// 1.7976931348623157e308. Where the library expects a text or a list of
// texts, a value that is an Object or holds one, whose containers nest past
// TEXT_NESTING_LEVELS or hold themselves, or whose text would take more than
// TEXT_CHARACTERS to write (Variant::nesting, which weighs it as the engine
// writes it, each shared part once, and stops there)
// is refused as the wrong type instead, never turned into text; any other
// value is taken, whatever it repeats. A text alone (a String, a StringName,
// a NodePath) is its own text, whatever its length.

// The deepest the Arrays and Dictionaries of a value turned into text may
// nest, the value itself the first level.
inline constexpr int TEXT_NESTING_LEVELS = 64;
// The most characters the engine may write for the text of a value turned
// into text (its text, and what copying a nested container's text into the
// one holding it costs, a quarter of a character for each, half into a
// Dictionary's): about
// a second of the engine's own str() on this machine, which writes ordinary
// values (lists of short texts, Dictionaries of entities, packed arrays of
// floats, Arrays of Arrays of Dictionaries) at 40 to 140 ns a character,
// 0.37 to 1.4 s for 9.8 million (the engine benchmarks' CheckedTexts, on a
// machine shared with other work): past it, the text is the fault, not what
// the value holds.
inline constexpr uint64_t TEXT_CHARACTERS = 10000000;
// How refused_value says that a value's text would take more than that.
inline constexpr const char* LONGER_TEXT = "whose text takes more than 10000000 characters to write";

// Whether the engine makes the value's text by its own code alone, within
// TEXT_CHARACTERS: whether checked_text and checked_texts take it.
bool makes_text(const Variant& value);
// The value's text, as str() gives it; none when the engine can't make it
// without running anything else (it holds an object, or nests too deep), or
// when it would take more than TEXT_CHARACTERS to write.
std::optional<String> checked_text(const Variant& value);
// The value as the engine's list of texts (a packed array's elements, an
// Array's each as its text, none of another value); none as for checked_text.
std::optional<PackedStringArray> checked_texts(const Variant& value);
// "{what} must be {want}, not {got}": the one sentence of a value of the
// wrong type, an argument or one inside it.
String must_be(const String& what, const String& want, const String& got);
// What a value the checked conversions refused is, as must_be's `got`: an
// Object, or a container holding one ("Array holding Object"), holding
// itself ("Dictionary holding itself") or nested too deep ("Array nested
// deeper than 64 levels"), or a value whose text would take more than
// TEXT_CHARACTERS to write ("Array whose text takes more than 10000000
// characters to write", LONGER_TEXT); an Object met within the most is said
// first; for any other value, its type.
String refused_value(const Variant& value);
// must_be's sentence for a value the checked conversions refused, named by
// `what`: it must be a String (a PackedStringArray), not what it is.
String not_a_text(const String& what, const Variant& value);
String not_texts(const String& what, const Variant& value);
// How such a sentence names a Dictionary's value (`the value of "key"`), one
// of its keys, and an argument ("argument 2 (value)", counted from 1).
String value_of(const String& key);
inline constexpr const char* A_KEY = "a key";
String argument_named(int64_t number, const String& name);

// Thrown by a method's body for a value inside its arguments that it can't
// take (must_be's sentence): reported once as a refused argument is, and the
// call answered with the method's failure value.
class WrongType : public std::invalid_argument {
 public:
  explicit WrongType(const String& sentence) : std::invalid_argument(sentence.utf8()) {}
};

// The checked conversions for a method's body, which throw WrongType with
// the sentence for `what` when the value holds an object.
String text_or_refuse(const Variant& value, const String& what);
PackedStringArray texts_or_refuse(const Variant& value, const String& what);

// A hold taken for one call; empty when refused. A release after a script
// freed the object (and its part with the hold) leaves it alone.
class HoldGuard {
 public:
  HoldGuard() = default;
  static HoldGuard take(ExtensionInstance* instance, bool exclusive);
  HoldGuard(HoldGuard&& other) noexcept
      : hold_(std::exchange(other.hold_, nullptr)), id_(other.id_), exclusive_(other.exclusive_) {}
  HoldGuard& operator=(HoldGuard&& other) noexcept {
    if (this != &other) {
      release();
      hold_ = std::exchange(other.hold_, nullptr);
      id_ = other.id_;
      exclusive_ = other.exclusive_;
    }
    return *this;
  }
  ~HoldGuard() { release(); }
  explicit operator bool() const { return hold_ != nullptr; }
  void release();

 private:
  InstanceHold* hold_ = nullptr;
  ObjectID id_ = 0;  // the held object's
  bool exclusive_ = false;
};

// A reference to a counted object of the library's (a RefCounted) for one
// of its calls: while it lasts, a script that lets go of the game's last
// reference leaves the object alive; when it goes, the object goes with it if
// it was the last. Nothing for an object of another class, or one whose
// count already reached zero (being freed).
class CallReference {
 public:
  CallReference() = default;
  explicit CallReference(ExtensionInstance* instance);
  CallReference(CallReference&& other) noexcept : counted_(std::exchange(other.counted_, nullptr)) {}
  CallReference& operator=(CallReference&& other) noexcept {
    if (this != &other) {
      release();
      counted_ = std::exchange(other.counted_, nullptr);
    }
    return *this;
  }
  ~CallReference() { release(); }

 private:
  void release();
  RefCounted* counted_ = nullptr;
};

// ---- Type conversions of parameters and results ----

template <class T, class Enable = void>
struct TypeInfo;

// A value whose pointer-call form is PtrT (ints travel as 64-bit, reals as
// double) and whose Variant type is V.
template <Variant::Type V, int Meta, class T, class PtrT = T>
struct PlainType {
  static constexpr Variant::Type type = V;
  static constexpr int metadata = Meta;
  static const char* class_name() { return ""; }
  static bool from_variant(const Variant& v, T& out) {
    if (!Variant::can_convert_strict(v.get_type(), V)) return false;
    out = T(PtrT(v));
    return true;
  }
  static bool from_ptr(const void* p, T& out) {
    out = T(*static_cast<const PtrT*>(p));
    return true;
  }
  static Variant to_variant(const T& value) { return Variant(PtrT(value)); }
  static void to_ptr(void* r, const T& value) { *static_cast<PtrT*>(r) = PtrT(value); }
};

template <>
struct TypeInfo<bool> : PlainType<Variant::BOOL, GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE, bool> {};
template <>
struct TypeInfo<int64_t> : PlainType<Variant::INT, GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64, int64_t> {};
template <>
struct TypeInfo<float> : PlainType<Variant::FLOAT, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT, float, double> {
};
template <>
struct TypeInfo<double> : PlainType<Variant::FLOAT, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE, double> {};
template <>
struct TypeInfo<String> : PlainType<Variant::STRING, 0, String> {};
template <>
struct TypeInfo<Vector2> : PlainType<Variant::VECTOR2, 0, Vector2> {};
template <>
struct TypeInfo<Vector3> : PlainType<Variant::VECTOR3, 0, Vector3> {};
template <>
struct TypeInfo<Transform3D> : PlainType<Variant::TRANSFORM3D, 0, Transform3D> {};
template <>
struct TypeInfo<Dictionary> : PlainType<Variant::DICTIONARY, 0, Dictionary> {};
template <>
struct TypeInfo<Array> : PlainType<Variant::ARRAY, 0, Array> {};
template <>
struct TypeInfo<PackedFloat32Array> : PlainType<Variant::PACKED_FLOAT32_ARRAY, 0, PackedFloat32Array> {};
// A list of texts: an Array's elements are made texts as checked_texts
// makes them, and an Array it refuses is an argument of the wrong type; a
// list the checked conversions refuse (one holding the same long text over
// and over) is refused as well in a pointer call (a script's typed call) as
// in a Variant one.
template <>
struct TypeInfo<PackedStringArray> : PlainType<Variant::PACKED_STRING_ARRAY, 0, PackedStringArray> {
  static bool from_variant(const Variant& v, PackedStringArray& out) {
    if (!Variant::can_convert_strict(v.get_type(), type)) return false;
    std::optional<PackedStringArray> texts = checked_texts(v);
    if (!texts) return false;
    out = std::move(*texts);
    return true;
  }
  static bool from_ptr(const void* p, PackedStringArray& out) {
    return from_variant(Variant(*static_cast<const PackedStringArray*>(p)), out);
  }
  static String refused(const Variant& v) { return refused_value(v); }
  static String refused_pointer(const void* p) { return refused(Variant(*static_cast<const PackedStringArray*>(p))); }
};

// A Variant parameter or result: any value, nil included, passed as it is.
template <>
struct TypeInfo<Variant> {
  static constexpr Variant::Type type = Variant::NIL;
  static constexpr int metadata = 0;
  static const char* class_name() { return ""; }
  static bool from_variant(const Variant& v, Variant& out) {
    out = v;
    return true;
  }
  static bool from_ptr(const void* p, Variant& out) {
    out = *static_cast<const Variant*>(p);
    return true;
  }
  static Variant to_variant(const Variant& value) { return value; }
  static void to_ptr(void* r, const Variant& value) { *static_cast<Variant*>(r) = value; }
};

// Engine objects: a required, non-null object of the class. In a pointer
// call the engine passes a pointer to the object's pointer.
template <class T>
struct TypeInfo<T*, std::enable_if_t<std::is_base_of_v<Object, T>>> {
  static constexpr Variant::Type type = Variant::OBJECT;
  static constexpr int metadata = 0;
  static const char* class_name() { return T::get_class_static(); }
  static bool from_object(Object* object, T*& out) {
    out = dynamic_cast<T*>(object);
    return out != nullptr;
  }
  static bool from_variant(const Variant& v, T*& out) {
    return v.get_type() == Variant::OBJECT && from_object(static_cast<Object*>(v), out);
  }
  static bool from_ptr(const void* p, T*& out) {
    return from_object(detail::wrapper_of<Object>(*static_cast<const GDExtensionObjectPtr*>(p)), out);
  }
  static Variant to_variant(T* value) { return Variant(static_cast<const Object*>(value)); }
  static void to_ptr(void* r, T* value) { *static_cast<GDExtensionObjectPtr*>(r) = detail::owner_of(value); }
};

// An object parameter that may be null: a property that can be cleared.
template <class T>
struct OptionalObject {
  T* object = nullptr;
};
template <class T>
struct TypeInfo<OptionalObject<T>> {
  static constexpr Variant::Type type = Variant::OBJECT;
  static constexpr int metadata = 0;
  static const char* class_name() { return T::get_class_static(); }
  static bool from_object(Object* object, OptionalObject<T>& out) {
    out.object = dynamic_cast<T*>(object);
    return object == nullptr || out.object != nullptr;
  }
  static bool from_variant(const Variant& v, OptionalObject<T>& out) {
    if (v.get_type() == Variant::NIL) {
      out.object = nullptr;
      return true;
    }
    return v.get_type() == Variant::OBJECT && from_object(static_cast<Object*>(v), out);
  }
  static bool from_ptr(const void* p, OptionalObject<T>& out) {
    return from_object(detail::wrapper_of<Object>(*static_cast<const GDExtensionObjectPtr*>(p)), out);
  }
  static Variant to_variant(OptionalObject<T> value) { return Variant(static_cast<const Object*>(value.object)); }
  static void to_ptr(void* r, OptionalObject<T> value) {
    *static_cast<GDExtensionObjectPtr*>(r) = detail::owner_of(value.object);
  }
};

// A counted engine object handed back by a method: null stays null. In a
// pointer call the result slot is one of the engine's references, which takes
// one reference of its own.
template <class T>
struct TypeInfo<Ref<T>, std::enable_if_t<std::is_base_of_v<RefCounted, T>>> {
  static constexpr Variant::Type type = Variant::OBJECT;
  static constexpr int metadata = 0;
  static const char* class_name() { return T::get_class_static(); }
  static Variant to_variant(const Ref<T>& value) { return Variant(static_cast<const Object*>(value.ptr())); }
  static void to_ptr(void* r, const Ref<T>& value) { detail::gde().ref_set_object(r, detail::owner_of(value)); }
};

template <class T>
using TypeOf = TypeInfo<std::remove_cv_t<std::remove_reference_t<T>>>;

// ---- Method binds ----

// What a method answers to a call refused or failed before its body could
// answer, given the sentence reported for it.
using RefusalValue = Variant (*)(const String& sentence);

// The sentence itself: the answer of a method that returns an error text,
// "" meaning success.
Variant refusal_sentence(const String& sentence);
// -1: the answer of a method whose 0 is an answer of its own (a count, a
// failure reported) and whose -1 means there is none.
Variant refusal_minus_one(const String& sentence);

struct MethodBind {
  String class_name;
  String name;
  std::vector<String> argument_names;
  bool any_thread = false;  // a static method callable from any thread
  // The failure value of a refused call; null: the result type's empty value.
  RefusalValue refusal = nullptr;

  MethodBind& on_refusal(RefusalValue value) {
    refusal = value;
    return *this;
  }
  virtual ~MethodBind() = default;
  virtual uint32_t flags() const = 0;
  virtual bool has_return() const = 0;
  virtual Variant::Type return_type() const = 0;
  virtual const char* return_class() const = 0;
  virtual int return_metadata() const = 0;
  virtual std::vector<Variant::Type> argument_types() const = 0;
  virtual std::vector<int> argument_metadata() const = 0;
  virtual std::vector<const char*> argument_classes() const = 0;
  virtual void call(void* instance, const Variant* const* args, int64_t count, Variant* ret,
                    GDExtensionCallError* error) = 0;
  virtual void ptrcall(void* instance, const void* const* args, void* ret) = 0;

  // Reports a refused or failed call on the engine's error output; gives
  // the sentence reported.
  String report(const String& problem) const;
};

namespace detail {

String describe_type(Variant::Type type, const char* class_name);

// What an argument a parameter of type T refused is: its type, or what the
// parameter's own check refused (TypeInfo<T>::refused, where it has one).
template <class T>
String refused_argument(const Variant& value) {
  if constexpr (requires { TypeOf<T>::refused(value); })
    return TypeOf<T>::refused(value);
  else
    return describe_type(value.get_type(), "");
}
// What an argument of a pointer call a parameter of type T refused is, when
// its own check refused it (TypeInfo<T>::refused_pointer); none for an
// object the parameter can't take (null, or of another class).
template <class T>
std::optional<String> refused_pointer(const void* p) {
  if constexpr (requires { TypeOf<T>::refused_pointer(p); })
    return TypeOf<T>::refused_pointer(p);
  else
    return std::nullopt;
}

template <class F>
struct Callee;
template <class C, class R, class... A>
struct Callee<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::remove_cv_t<std::remove_reference_t<A>>...>;
  static constexpr bool is_const = false, is_static = false;
  static R invoke(R (C::*f)(A...), void* instance, Args& args) {
    return std::apply(
        [&](auto&... a) -> R { return (static_cast<C*>(static_cast<ExtensionInstance*>(instance))->*f)(a...); }, args);
  }
};
template <class C, class R, class... A>
struct Callee<R (C::*)(A...) const> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::remove_cv_t<std::remove_reference_t<A>>...>;
  static constexpr bool is_const = true, is_static = false;
  static R invoke(R (C::*f)(A...) const, void* instance, Args& args) {
    return std::apply(
        [&](auto&... a) -> R { return (static_cast<const C*>(static_cast<ExtensionInstance*>(instance))->*f)(a...); },
        args);
  }
};
template <class R, class... A>
struct Callee<R (*)(A...)> {
  using Class = void;
  using Result = R;
  using Args = std::tuple<std::remove_cv_t<std::remove_reference_t<A>>...>;
  static constexpr bool is_const = false, is_static = true;
  static R invoke(R (*f)(A...), void*, Args& args) {
    return std::apply([&](auto&... a) -> R { return f(a...); }, args);
  }
};

}  // namespace detail

template <class F>
class MethodBindT final : public MethodBind {
  using C = detail::Callee<F>;
  using Args = typename C::Args;
  using R = typename C::Result;
  static constexpr size_t N = std::tuple_size_v<Args>;

 public:
  explicit MethodBindT(F f) : f_(f) {}

  uint32_t flags() const override {
    uint32_t flags = GDEXTENSION_METHOD_FLAG_NORMAL;
    if (C::is_const) flags |= GDEXTENSION_METHOD_FLAG_CONST;
    if (C::is_static) flags |= GDEXTENSION_METHOD_FLAG_STATIC;
    return flags;
  }
  bool has_return() const override { return !std::is_void_v<R>; }
  Variant::Type return_type() const override {
    if constexpr (std::is_void_v<R>)
      return Variant::NIL;
    else
      return TypeOf<R>::type;
  }
  const char* return_class() const override {
    if constexpr (std::is_void_v<R>)
      return "";
    else
      return TypeOf<R>::class_name();
  }
  int return_metadata() const override {
    if constexpr (std::is_void_v<R>)
      return 0;
    else
      return TypeOf<R>::metadata;
  }
  std::vector<Variant::Type> argument_types() const override { return types(std::make_index_sequence<N>()); }
  std::vector<int> argument_metadata() const override { return metas(std::make_index_sequence<N>()); }
  std::vector<const char*> argument_classes() const override { return classes(std::make_index_sequence<N>()); }

  void call(void* instance, const Variant* const* args, int64_t count, Variant* ret,
            GDExtensionCallError* engine_error) override {
    const detail::EngineCall frame;
    // What went wrong is the binding's own report; the engine is told nothing.
    *engine_error = {GDEXTENSION_CALL_OK, 0, 0};
    GDExtensionCallError refused{GDEXTENSION_CALL_OK, 0, 0};
    GDExtensionCallError* error = &refused;
    const auto answer = [&](auto&& result) {
      if constexpr (!std::is_void_v<R>) *ret = TypeOf<R>::to_variant(result);
    };
    if (auto why = entry_checks(instance, error)) return fail(*why, answer);
    if (count != int64_t(N)) {
      error->error =
          count > int64_t(N) ? GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS : GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS;
      error->expected = int32_t(N);
      report("expected " + String::num_int64(int64_t(N)) + " arguments, got " + String::num_int64(count));
      return;
    }
    Args converted;
    if (auto why = convert_variants(args, converted, error, std::make_index_sequence<N>())) return fail(*why, answer);
    run(instance, converted, error, answer);
  }

  void ptrcall(void* instance, const void* const* args, void* ret) override {
    const detail::EngineCall frame;
    GDExtensionCallError error{};
    const auto answer = [&](auto&& result) {
      if constexpr (!std::is_void_v<R>) TypeOf<R>::to_ptr(ret, result);
    };
    if (auto why = entry_checks(instance, &error)) return fail(*why, answer);
    Args converted;
    if (auto why = convert_pointers(args, converted, &error, std::make_index_sequence<N>())) return fail(*why, answer);
    run(instance, converted, &error, answer);
  }

 private:
  template <size_t... I>
  static std::vector<Variant::Type> types(std::index_sequence<I...>) {
    return {TypeOf<std::tuple_element_t<I, Args>>::type...};
  }
  template <size_t... I>
  static std::vector<int> metas(std::index_sequence<I...>) {
    return {TypeOf<std::tuple_element_t<I, Args>>::metadata...};
  }
  template <size_t... I>
  static std::vector<const char*> classes(std::index_sequence<I...>) {
    return {TypeOf<std::tuple_element_t<I, Args>>::class_name()...};
  }

  // The sentence reported when the call may not run here; none when it may.
  std::optional<String> entry_checks(void* instance, GDExtensionCallError* error) {
    if (!(C::is_static && this->any_thread) && !detail::is_main_thread()) {
      error->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
      return report("called from a thread other than the engine's main thread");
    }
    if (!C::is_static && !instance) {
      error->error = GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL;
      return report("the instance is null");
    }
    return std::nullopt;
  }

  // `got` says what the argument is (its type, or what its type refused).
  String argument_failed(size_t i, GDExtensionCallError* error, const String& got, bool null_object) {
    Variant::Type want = argument_types()[i];
    error->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
    error->argument = int32_t(i);
    error->expected = int32_t(want);
    String which = argument_named(int64_t(i) + 1, i < argument_names.size() ? argument_names[i] : String("?"));
    if (null_object) return report(which + " must be a non-null " + String(argument_classes()[i]));
    return report(must_be(which, detail::describe_type(want, argument_classes()[i]), got));
  }

  // An argument of a pointer call refused: by its parameter's own check
  // (`got` says what it is), else an object it can't take.
  String pointer_failed(size_t i, GDExtensionCallError* error, const std::optional<String>& got) {
    return got ? argument_failed(i, error, *got, false) : argument_failed(i, error, String(), true);
  }

  // The sentence reported for the first argument that can't be taken; none
  // when all were converted.
  template <size_t... I>
  std::optional<String> convert_variants(const Variant* const* args, Args& out, GDExtensionCallError* error,
                                         std::index_sequence<I...>) {
    (void)args, (void)out, (void)error;
    std::optional<String> refused;
    bool ok = true;
    // First to last; the first failure stops.
    ((ok =
          ok && (TypeOf<std::tuple_element_t<I, Args>>::from_variant(*args[I], std::get<I>(out)) ||
                 (refused = argument_failed(I, error, detail::refused_argument<std::tuple_element_t<I, Args>>(*args[I]),
                                            TypeOf<std::tuple_element_t<I, Args>>::type == Variant::OBJECT &&
                                                Variant::can_convert_strict(args[I]->get_type(), Variant::OBJECT) &&
                                                static_cast<Object*>(*args[I]) == nullptr),
                  false))),
     ...);
    (void)ok;
    return refused;
  }
  template <size_t... I>
  std::optional<String> convert_pointers(const void* const* args, Args& out, GDExtensionCallError* error,
                                         std::index_sequence<I...>) {
    (void)args, (void)out, (void)error;
    std::optional<String> refused;
    bool ok = true;
    ((ok = ok && (TypeOf<std::tuple_element_t<I, Args>>::from_ptr(args[I], std::get<I>(out)) ||
                  (refused = pointer_failed(I, error, detail::refused_pointer<std::tuple_element_t<I, Args>>(args[I])),
                   false))),
     ...);
    (void)ok;
    return refused;
  }

  // Answers a call that was refused, or whose body failed, with the method's
  // failure value.
  template <class Answer>
  void fail(const String& sentence, Answer&& answer) {
    if constexpr (!std::is_void_v<R>) {
      R value{};
      if constexpr (requires(const Variant& v, R& out) { TypeOf<R>::from_variant(v, out); }) {
        if (refusal) {
          R declared{};
          if (TypeOf<R>::from_variant(refusal(sentence), declared)) value = declared;
        }
      }
      answer(value);
    } else {
      (void)sentence, (void)answer;
    }
  }

  template <class Answer>
  void run(void* instance, Args& args, GDExtensionCallError* error, Answer&& answer) {
    // Goes after the hold, with the object when its reference was the last.
    CallReference reference;
    HoldGuard guard;
    if (!C::is_static) {
      reference = CallReference(static_cast<ExtensionInstance*>(instance));
      guard = HoldGuard::take(static_cast<ExtensionInstance*>(instance), !C::is_const);
      if (!guard) {
        error->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
        return fail(report("refused: the instance is already in use"), answer);
      }
    }
    const ExtensionInstance::RunningCall running(C::is_static ? nullptr : static_cast<ExtensionInstance*>(instance));
    std::optional<String> failed;
    try {
      if constexpr (std::is_void_v<R>) {
        C::invoke(f_, instance, args);
        guard.release();
      } else {
        R result = C::invoke(f_, instance, args);
        guard.release();
        answer(result);
      }
    } catch (const WrongType& e) {
      error->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
      failed = report(String(e.what()));
    } catch (const std::exception& e) {
      error->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
      failed = report(String("failed: ") + e.what());
    } catch (...) {
      error->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
      failed = report("failed");
    }
    if (failed) {
      guard.release();
      fail(*failed, answer);
    }
  }

  F f_;
};

// ---- Engine virtuals ----

// The engine's form of a virtual's argument: the frame time (double) or an
// input event (InputEvent*, which the engine passes as a reference).
namespace detail {
template <class T>
bool virtual_argument(const void* p, T& out) {
  if constexpr (std::is_pointer_v<T>) {
    out = wrapper_of<std::remove_pointer_t<T>>(*static_cast<const GDExtensionObjectPtr*>(p));
    return out != nullptr;
  } else {
    return TypeOf<T>::from_ptr(p, out);
  }
}
}  // namespace detail

// A handler for an engine virtual: a member function of the own part taking
// no argument, the frame time (double) or an input event (InputEvent*).
template <auto M>
void virtual_handler(GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args, GDExtensionTypePtr) {
  using C = detail::Callee<decltype(M)>;
  using Args = typename C::Args;
  const detail::EngineCall frame;
  auto* own = static_cast<ExtensionInstance*>(instance);
  auto fail = [](const String& problem) { _err_print_error("virtual_handler", __FILE__, __LINE__, problem); };
  if (!own || own->hold().destroying) return;
  Args converted;
  bool ok = std::apply(
      [&](auto&... a) {
        size_t i = 0;
        return (detail::virtual_argument(args[i++], a) && ...);
      },
      converted);
  if (!ok) {
    fail(own->object()->get_class() + ": an engine callback got an argument it can't take");
    return;
  }
  HoldGuard guard = HoldGuard::take(own, true);
  if (!guard) {
    fail(own->object()->get_class() + ": engine callback refused: the instance is already in use");
    return;
  }
  const ExtensionInstance::RunningCall running(own);
  try {
    C::invoke(M, instance, converted);
  } catch (const std::exception& e) {
    fail(own->object()->get_class() + ": engine callback failed: " + e.what());
  } catch (...) {
    fail(own->object()->get_class() + ": engine callback failed");
  }
}

struct VirtualEntry {
  const char* name;
  uint32_t hash;
  GDExtensionClassCallVirtual handler;
};

// ---- Classes ----

struct ClassRecord;

// Declares a class's methods, properties and signals while it is registered.
class ClassBuilder {
 public:
  explicit ClassBuilder(ClassRecord& record) : record_(record) {}

  // The method's bind, to declare its failure value (MethodBind::on_refusal).
  template <class F>
  MethodBind& method(const char* name, F f, std::vector<String> argument_names = {}) {
    auto bind = std::make_unique<MethodBindT<F>>(f);
    MethodBind& made = *bind;
    add_method(name, std::move(bind), std::move(argument_names));
    return made;
  }
  // A static method whose body guards its own state, callable from any thread.
  template <class F>
  MethodBind& any_thread_method(const char* name, F f, std::vector<String> argument_names = {}) {
    auto bind = std::make_unique<MethodBindT<F>>(f);
    bind->any_thread = true;
    MethodBind& made = *bind;
    add_method(name, std::move(bind), std::move(argument_names));
    return made;
  }

  // The getter get_<name> (const), the setter set_<name> with one parameter
  // named like the property, then the property (no hint, usage 6).
  template <class G, class S>
  void property(const char* name, G getter, S setter) {
    std::string n = name;
    method(("get_" + n).c_str(), getter);
    method(("set_" + n).c_str(), setter, {String(n)});
    using T = typename detail::Callee<G>::Result;
    add_property(name, TypeOf<T>::type, TypeOf<T>::class_name());
  }

  void signal(const char* name, std::vector<std::pair<String, Variant::Type>> arguments);

 private:
  void add_method(const char* name, std::unique_ptr<MethodBind> bind, std::vector<String> argument_names);
  void add_property(const char* name, Variant::Type type, const char* class_name);
  ClassRecord& record_;
};

// One class of the library.
struct ClassRecord {
  const char* name;
  const char* parent;
  GDExtensionInitializationLevel level;
  bool is_abstract;
  // Builds the own part for a new engine object of the parent class; null for
  // classes without instances.
  ExtensionInstance* (*make)(Object* base);
  std::vector<VirtualEntry> virtuals;
  void (*bind)(ClassBuilder& builder);
  // Filled while registered.
  std::vector<std::unique_ptr<MethodBind>> methods;
  bool registered = false;
};

// The engine's lookup of a class's virtual: its handler when the class
// answers `name` with the engine's `hash`, else null.
GDExtensionClassCallVirtual virtual_lookup(const ClassRecord& record, const StringName& name, uint32_t hash);

// Builds an own part of type T for an engine object.
template <class T, class B>
ExtensionInstance* make_instance(Object* base) {
  return new T(static_cast<B*>(base));
}

// Fills the engine's initialization record: the library's classes are
// registered level by level from `minimum` on; lower levels are registered
// first, when the minimum level is initialized. `reference` gives the classes'
// documents in the engine's class-reference XML, one per class, which go to
// the editor's help when the engine initializes the Editor level (it does
// where it has an editor; an engine without one lacks the interface function
// or does nothing with it).
GDExtensionBool initialize_library(GDExtensionInterfaceGetProcAddress get_proc_address,
                                   GDExtensionClassLibraryPtr library, GDExtensionInitialization* initialization,
                                   GDExtensionInitializationLevel minimum, std::vector<ClassRecord>* (*classes)(),
                                   std::span<const std::string_view> (*reference)() = nullptr);

}  // namespace godot
