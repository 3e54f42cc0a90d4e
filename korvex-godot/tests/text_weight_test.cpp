// The weight the binding gives a value's text before it has the engine
// write it (Variant::nesting, which checked_text and checked_texts judge a
// value by), beside the characters of the engine's own str() of the value:
//  - every type, as the engine writes it alone and in a container (a text
//    quoted there, with its escapes): numbers written out in full (a double
//    of 1.7976931348623157e308 takes 311 characters, a vector's float of
//    3.4e38 40), decimals as the engine rounds and trims them, vectors,
//    planes, quaternions, rectangles, boxes, bases, transforms, projections
//    and colours, a Callable or a Signal by its object's class and its name
//    (a script's class name or file, an object gone, a lambda, a bound
//    callable), StringNames and NodePaths, containers with their separators;
//  - a sample of values of every kind drawn from a seed
//    (KORVEX_TEXT_WEIGHT_SEED, else a new one), named when one differs;
//  - a text longer than the most is found so, as soon as it passes it,
//    without reading the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "support/freeing_handlers.hpp"

using namespace godot;
using korvex_godot::engine_testing::InEngine;

namespace {

// The characters the binding weighs the value's text at, with no most.
// What the engine writes for a value: its text's characters, and those with
// the copies on its way there.
struct Weight {
  uint64_t characters = 0, writing = 0;
};
Weight weighed(const Variant& value) {
  Weight weight;
  const Variant::Nesting nesting =
      value.nesting(TEXT_NESTING_LEVELS, UINT64_MAX, &weight.characters, nullptr, &weight.writing);
  EXPECT_EQ(nesting, Variant::Nesting::WITHIN);
  return weight;
}

// The value's weight beside the engine's text of it, alone, in an Array
// and as a Dictionary's key and value; weighed against a most one character
// short of its writing, it is found longer than that, as soon as it passes
// it (a text alone is its own text, whatever its length).
void expect_weighed_as_written(const Variant& value) {
  Array in_array;
  in_array.push_back(value);
  Dictionary in_dictionary;
  in_dictionary[value] = value;
  for (const Variant& each : {value, Variant(in_array), Variant(in_dictionary)}) {
    const String text = each.stringify();
    const Weight weight = weighed(each);
    EXPECT_EQ(weight.characters, uint64_t(text.length())) << text.utf8().substr(0, 400);
    EXPECT_GE(weight.writing, weight.characters);
    const Variant::Type type = each.get_type();
    if (type == Variant::STRING || type == Variant::STRING_NAME || type == Variant::NODE_PATH) continue;
    uint64_t as_far = 0;
    EXPECT_EQ(each.nesting(TEXT_NESTING_LEVELS, weight.writing - 1, nullptr, nullptr, &as_far),
              Variant::Nesting::LONGER);
    EXPECT_GT(as_far, weight.writing - 1);
    EXPECT_LE(as_far, weight.writing);
    EXPECT_EQ(each.nesting(TEXT_NESTING_LEVELS, weight.writing), Variant::Nesting::WITHIN);
  }
}

// The values of every type, and of a sample drawn from a seed, made by a
// script as a game's would: its lambdas, its objects with a script of a
// class name or of a file, its signals, an object gone.
constexpr const char* VALUES = R"(extends RefCounted
signal changed

var rng := RandomNumberGenerator.new()
var named_script: GDScript
var filed_script: GDScript
var kept := []

func _init():
	named_script = GDScript.new()
	named_script.source_code = "extends RefCounted\nclass_name WeighedThing\n"
	named_script.reload()
	filed_script = GDScript.new()
	filed_script.source_code = "extends RefCounted\n"
	filed_script.reload()
	filed_script.resource_path = "res://weighed/filed_thing_%d.gd" % get_instance_id()

func every_type() -> Array:
	var named = named_script.new()
	var filed = filed_script.new()
	var plain := RefCounted.new()
	kept.append_array([named, filed, plain])
	var long_text := "q\"".repeat(40)
	var freed := Node.new()
	var freed_method := Callable(freed, "queue_free")
	var freed_signal := Signal(freed, "ready")
	freed.free()
	var nested := [1, [2.5, {"a": [&"b", ^"c"]}]]
	var values := [
		null, true, false, 0, -1, 9223372036854775807, -9223372036854775807 - 1,
		0.0, -0.0, 0.1, -0.5, 1.5, 0.30000000000000004, 1.0 / 3.0, 2.0 / 3.0, 123456789.123, 1e15 + 0.5,
		123456789012345.5, 999999999999999.5, 1e16, 1e20, 1e22, 1e23, 9.2233720368547758e18,
		-9.2233720368547758e18, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324, 1e-5, 1e-15,
		1.5e-14, 2.5e-15, 0.000000000000005, 99999.99999999999, 9.999999999999999, 10.000000000000002,
		INF, -INF, NAN,
		"", "a", "text", "quote \" and ' and \\ and \n\t\r\a\b\f\v", "é ü 😀 ?", "x".repeat(1000),
		&"", &"name", &"with \"quotes\"", ^"", ^"a", ^"/root/a:b:c", ^"a//b", ^"./a/../b", ^":x:y", ^"q\"uote",
		Vector2(0.1, 3.4e38), Vector2(999.99994, 9.9999995), Vector2(99.999996, 0.99999994), Vector2(1e-7, -1e-7),
		Vector2(-0.0, INF), Vector2(NAN, -INF), Vector2(123456.7, -0.5), Vector2(16777216, 12345678.5),
		Vector2i(-5, 2147483647), Vector3(1, 2, 3), Vector3(-3.4e38, 1e-38, 0.25), Vector3i(-2147483648, 0, 7),
		Vector4(1e30, 0.5, 1, 2), Vector4(0.1, 1e-10, 123456.789, -7), Vector4i(1, -2, 3, 4),
		Rect2(1, 2, 3, 4), Rect2(0.1, -0.2, 1e10, 3.3), Rect2i(1, -2, 3, 4),
		Transform2D(0.5, Vector2(1.5, 2)), Transform2D(Vector2(3.4e38, 0), Vector2(0, 1e-3), Vector2(-1, 1)),
		Plane(0.5, 1, 2, 3.5), Plane(0.5, 1, 2, 3), Plane(1, 0, 0, 1e20),
		Quaternion(0.1, 0.5, 1e20, 3), Quaternion(-0.0, 2.5, 100, -3), Quaternion(),
		AABB(Vector3(1, 2, 3), Vector3(-1, -2, -3)), AABB(Vector3(0.1, 1e9, 0), Vector3(3.4e38, 1, 0.5)),
		Basis(), Basis(Vector3(0.1, 0.2, 0.3), Vector3(1, 1, 1), Vector3(1e10, 0, 0)),
		Transform3D(), Transform3D(Basis(Vector3(3.4e38, 3.4e38, 3.4e38), Vector3(1, 1, 1), Vector3(-3.4e38, 0, 0)), Vector3(3.4e38, 0.5, -1)),
		Projection(), Projection(Vector4(1, 2, 3, 4), Vector4(0.5, 0.25, 0, 0), Vector4(), Vector4(1e20, 0, 0, 0)),
		Color(0.1, 0.2, 0.3), Color(0.123456, 0.99999, 1e10, -0.00001), Color(1.5, 2, 0.00005, 0.00015),
		Color(12345678.9, 0.5, 0.25, 0.125), Color(-0.0, 3.4e38, NAN, INF),
		RID(), rid_from_int64(123), rid_from_int64(-5),
		Callable(), Callable(self, "method"), Callable(named, "method"), Callable(filed, "method"),
		Callable(plain, "m".repeat(300)), Callable(Engine.get_main_loop(), "m"), freed_method, func(): pass, func named_lambda(): pass,
		Callable(self, "method").bind(1, 2), (func(): pass).bind(3), Callable(plain, "x").unbind(2),
		Callable.create(Vector2(1, 2), "length"),
		Signal(), changed, Signal(named, "changed"), Signal(filed, "changed"), Signal(plain, "ready"), freed_signal,
		Signal(self, "s".repeat(300)),
		[], {}, [[]], [{}], nested, {1: nested, "k": [nested, nested]}, [long_text, long_text, &"n", &"n"],
		PackedByteArray(), PackedByteArray([0, 9, 10, 99, 100, 255]), PackedInt32Array([-2147483648, 0, 42]),
		PackedInt64Array([-9223372036854775807 - 1, 0, 9223372036854775807]),
		PackedFloat32Array([0.1, 1e-8, 16777216.0, 3.0e38, -2.5, INF, NAN]),
		PackedFloat64Array([1.7976931348623157e308, 0.1, -0.0, 5e-324, NAN, -INF]),
		PackedStringArray(["", "a\"b", "c'\\d", "é", long_text, long_text]), PackedVector2Array([Vector2(1, 2), Vector2(0.1, 3.4e38)]),
		PackedVector3Array([Vector3(0.1, 0.2, 0.3)]), PackedColorArray([Color(1, 1, 1), Color(0.12345, 0, 0, 0)]),
		PackedVector4Array([Vector4(0.1, 0, 0, 0)]),
	]
	return values

# A number of any size and precision: small integers, any 64 bits, a double
# or a float of any bits, decimals, powers of ten either side of 1, and
# the numbers at the edges of the engine's writing.
func number() -> float:
	var bytes := PackedByteArray()
	bytes.resize(8)
	for i in 8:
		bytes[i] = rng.randi() % 256
	match rng.randi() % 7:
		0: return rng.randi_range(-1000, 1000)
		1: return bytes.decode_double(0)
		2: return bytes.decode_float(0)
		3: return snapped(rng.randf_range(-1000, 1000), pow(10, -rng.randi_range(0, 6)))
		4: return pow(10, rng.randf_range(-20, 40)) * (1 if rng.randi() % 2 else -1)
		5: return float(rng.randi_range(-1000000, 1000000)) + [0.5, 0.25, 0.125, 0.1, 0.05][rng.randi() % 5]
	var edges := [0.0, -0.0, 0.5, 1e15 + 0.5, 1e16, 9.2233720368547758e18, 1.7976931348623157e308, 5e-324, INF, NAN, 99999.99999999999, 999.99994, 9.9999995, 0.00015, 0.00005]
	return edges[rng.randi() % edges.size()] * (1 if rng.randi() % 2 else -1)

func text() -> String:
	var out := ""
	var characters := "abc \"'\\\n\t\r\u0007\u0008\u000b\u000c?é😀/:."
	for i in rng.randi_range(0, 12):
		out += characters[rng.randi() % characters.length()] if rng.randi() % 3 else String.chr(rng.randi_range(1, 0xD7FF))
	return out

# A path of names and subnames made of any characters but its separators.
func node_path() -> NodePath:
	var names := PackedStringArray()
	for i in rng.randi_range(0, 3):
		names.append(text().replace("/", "").replace(":", "") + "n")
	var subnames := PackedStringArray()
	for i in rng.randi_range(0, 2):
		subnames.append(text().replace("/", "").replace(":", "") + "s")
	return NodePath(("/" if rng.randi() % 2 else "") + "/".join(names) + (":" + ":".join(subnames) if subnames.size() else ""))

func leaf(objects: Array, gone: Array):
	match rng.randi() % 30:
		0: return null
		1: return rng.randi() % 2 == 0
		2: return int(rng.randi()) * (rng.randi() % 100000) - 1000000
		3: return number()
		4: return text()
		5: return StringName(text())
		6: return node_path()
		7: return Vector2(number(), number())
		8: return Vector2i(rng.randi(), -rng.randi_range(0, 1000))
		9: return Vector3(number(), number(), number())
		10: return Vector3i(rng.randi(), rng.randi(), 0)
		11: return Vector4(number(), number(), number(), number())
		12: return Vector4i(rng.randi(), 1, -rng.randi(), 0)
		13: return Rect2(number(), number(), number(), number())
		14: return Rect2i(rng.randi(), 1, 2, -3)
		15: return Transform2D(Vector2(number(), number()), Vector2(number(), number()), Vector2(number(), number()))
		16: return Plane(number(), number(), number(), number())
		17: return Quaternion(number(), number(), number(), number())
		18: return AABB(Vector3(number(), number(), number()), Vector3(number(), number(), number()))
		19: return Basis(Vector3(number(), number(), number()), Vector3(number(), number(), number()), Vector3(number(), number(), number()))
		20: return Transform3D(Basis(Vector3(number(), number(), number()), Vector3(number(), number(), number()), Vector3(number(), number(), number())), Vector3(number(), number(), number()))
		21: return Projection(Vector4(number(), number(), number(), number()), Vector4(number(), number(), number(), number()), Vector4(number(), number(), number(), number()), Vector4(number(), number(), number(), number()))
		22: return Color(number(), number(), number(), number())
		23: return rid_from_int64(int(rng.randi()) * rng.randi() * (1 if rng.randi() % 2 else -1))
		24: return Callable(objects[rng.randi() % objects.size()], text() + "m")
		25: return Signal(objects[rng.randi() % objects.size()], text() + "s")
		26: return [func(): pass, (func(): pass).bind(1), Callable(self, text() + "x").bind(2), Callable.create(Vector3(), "length")][rng.randi() % 4]
		27: return [PackedByteArray([rng.randi() % 256]), PackedInt32Array([rng.randi()]), PackedInt64Array([int(rng.randi()) << 20]), PackedFloat32Array([number(), number()]), PackedFloat64Array([number(), number()])][rng.randi() % 5]
		28: return [PackedStringArray([text(), text()]), PackedVector2Array([Vector2(number(), number())]), PackedVector3Array([Vector3(number(), number(), number())]), PackedColorArray([Color(number(), number(), number(), number())]), PackedVector4Array([Vector4(number(), number(), number(), number())])][rng.randi() % 5]
	return gone[rng.randi() % gone.size()]

# Values of every kind, some held in containers, and some of those held
# again elsewhere, as far as 4 levels down.
func value(objects: Array, gone: Array, made: Array, depth: int):
	var kind := rng.randi() % 10
	if depth < 4 and kind < 2:
		var array := []
		for i in rng.randi_range(0, 5):
			array.append(value(objects, gone, made, depth + 1))
		made.append(array)
		return array
	if depth < 4 and kind < 4:
		var dictionary := {}
		for i in rng.randi_range(0, 4):
			dictionary[value(objects, gone, made, depth + 1)] = value(objects, gone, made, depth + 1)
		made.append(dictionary)
		return dictionary
	if kind == 4 and not made.is_empty():
		return made[rng.randi() % made.size()]
	return leaf(objects, gone)

func sample(seed: int, count: int) -> Array:
	rng.seed = seed
	var objects := [self, named_script.new(), filed_script.new(), RefCounted.new(), Engine.get_main_loop()]
	kept.append_array(objects.slice(1, 4))
	# Callables and Signals of an object that is gone.
	var node := Node.new()
	var gone := [Callable(node, "queue_free"), Signal(node, "ready"), Callable(node, text() + "m").bind(1)]
	node.free()
	var values := []
	var made := []
	for i in count:
		values.append(value(objects, gone, made, 0))
	return values

func method():
	pass
)";

class TextWeights : public InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    values = korvex_godot::engine_testing::script_object(VALUES);
    ASSERT_TRUE(values.is_valid()) << "the values' script doesn't compile";
  }
  Ref<RefCounted> values;
};

TEST_F(TextWeights, EveryTypeIsWeighedAsTheEngineWritesIt) {
  const Array every_type = values->call("every_type");
  ASSERT_GT(every_type.size(), 100);
  for (int64_t i = 0; i < every_type.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + every_type[i].stringify().utf8().substr(0, 200));
    expect_weighed_as_written(every_type[i]);
  }
  expect_weighed_as_written(every_type);
  // Every type is there, but an Object's, whose text is its script's.
  std::vector<bool> seen(GDEXTENSION_VARIANT_TYPE_VARIANT_MAX);
  for (int64_t i = 0; i < every_type.size(); ++i) seen[every_type[i].get_type()] = true;
  for (int type = 0; type < GDEXTENSION_VARIANT_TYPE_VARIANT_MAX; ++type)
    EXPECT_EQ(seen[type], type != Variant::OBJECT) << Variant::get_type_name(Variant::Type(type));
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(TextWeights, ASampleOfValuesIsWeighedAsTheEngineWritesIt) {
  int64_t seed = int64_t(std::random_device()()) << 16 ^ int64_t(std::random_device()());
  if (const char* chosen = std::getenv("KORVEX_TEXT_WEIGHT_SEED")) seed = std::strtoll(chosen, nullptr, 10);
  SCOPED_TRACE("KORVEX_TEXT_WEIGHT_SEED=" + std::to_string(seed));
  const Array sample = values->call("sample", seed, int64_t(2000));
  ASSERT_EQ(sample.size(), 2000);
  for (int64_t i = 0; i < sample.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + sample[i].stringify().utf8().substr(0, 200));
    expect_weighed_as_written(sample[i]);
    if (HasFailure()) break;
  }
  expect_weighed_as_written(sample);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
