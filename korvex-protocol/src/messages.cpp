// The protocol's messages to and from bytes: each variant's layout (fixed
// records, lists of whole elements, texts), the size checks of decoding, and
// the debug text of each message, with its texts as bytes or as quoted text.
#include "korvex/protocol/messages.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace korvex_protocol {

namespace {

// ---- how each variant is laid out -----------------------------------------

template <class T>
concept FixedKind = requires {
  T::SIZE;
};

// List kinds: a header record, then whole elements.
template <class T>
struct ListOf;
// Each specialization tells the generic code how a list kind is built: its header record, its
// element and the vector holding the elements. Having one is what makes a type a ListKind.
template <>
struct ListOf<CollisionChunk> {
  using Header = CollisionChunkHeader;
  using Element = Triangle;
  // A pointer to member, so that `m.*items` reaches the vector whatever its name is in the
  // message.
  static constexpr auto items = &CollisionChunk::triangles;
  static constexpr std::string_view header_name = "CollisionChunk";
};
template <>
struct ListOf<EntityList> {
  using Header = EntityListHeader;
  using Element = EntityInfo;
  static constexpr auto items = &EntityList::entities;
  static constexpr std::string_view header_name = "EntityList";
};
template <>
struct ListOf<MeshTexture> {
  using Header = MeshTextureHeader;
  using Element = Texel;
  static constexpr auto items = &MeshTexture::texels;
  static constexpr std::string_view header_name = "MeshTexture";
};
template <>
struct ListOf<MeshPart> {
  using Header = MeshPartHeader;
  using Element = MeshVertex;
  static constexpr auto items = &MeshPart::vertices;
  static constexpr std::string_view header_name = "MeshPart";
};
template <>
struct ListOf<MeshLights> {
  using Header = MeshLightsHeader;
  using Element = MeshLight;
  static constexpr auto items = &MeshLights::lights;
  static constexpr std::string_view header_name = "MeshLights";
};

// The general ListOf is declared but never defined, so looking up Element fails for types without
// a specialization and the concept is false.
template <class T>
concept ListKind = requires {
  typename ListOf<T>::Element;
};

// Text kinds: a header record, then the text's bytes to the end.
template <class T>
struct TextOf;
template <>
struct TextOf<Query> {
  using Header = QueryHeader;
};
template <>
struct TextOf<QueryReply> {
  using Header = QueryReplyHeader;
};

template <class T>
concept TextKind = requires {
  typename TextOf<T>::Header;
};

// Records travel as their memory image, which is sound only for trivially copyable types of
// standard layout.
template <class T>
constexpr bool plain_bytes = std::is_trivially_copyable_v<T>&& std::is_standard_layout_v<T>;

// ---- encoding ----------------------------------------------------------------

template <class T>
void append_bytes(std::vector<std::uint8_t>& out, const T& record) {
  static_assert(plain_bytes<T>);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  out.insert(out.end(), p, p + sizeof(T));
}

// Has to agree with what encode_one appends, byte for byte. A list of three elements gives
// HEADER_SIZE + 3 * ELEMENT_SIZE.
template <class T>
std::size_t size_of(const T& m) {
  if constexpr (std::is_same_v<T, Unknown>) {
    return m.bytes.size();
  } else if constexpr (FixedKind<T>) {
    return T::SIZE;
  } else if constexpr (ListKind<T>) {
    return T::HEADER_SIZE + (m.*ListOf<T>::items).size() * T::ELEMENT_SIZE;
  } else {
    // A new message type that fits no group stops the build here.
    static_assert(TextKind<T>);
    return T::HEADER_SIZE + m.text.size();
  }
}

template <class T>
void encode_one(std::vector<std::uint8_t>& out, const T& m) {
  if constexpr (std::is_same_v<T, Unknown>) {
    out.insert(out.end(), m.bytes.begin(), m.bytes.end());
  } else if constexpr (FixedKind<T>) {
    append_bytes(out, m);
  } else if constexpr (ListKind<T>) {
    using L = ListOf<T>;
    // The message converts to its header type, so this copy leaves the vector behind. Copying the
    // whole message's memory would write out the vector's pointers.
    const typename L::Header header = m;  // the header part alone
    append_bytes(out, header);
    const auto& items = m.*L::items;
    // The byte count below uses ELEMENT_SIZE while the pointer walks real objects, so the two
    // sizes must be equal.
    static_assert(plain_bytes<typename L::Element> && sizeof(typename L::Element) == T::ELEMENT_SIZE);
    const auto* p = reinterpret_cast<const std::uint8_t*>(items.data());
    out.insert(out.end(), p, p + items.size() * T::ELEMENT_SIZE);
  } else {
    const typename TextOf<T>::Header header = m;
    append_bytes(out, header);
    out.insert(out.end(), m.text.begin(), m.text.end());
  }
}

// ---- decoding ----------------------------------------------------------------

template <class T>
korvex::Result<void, WrongSize> check_as(std::uint64_t length) noexcept {
  // A fixed record must match its size exactly; both shorter and longer input is refused.
  if constexpr (FixedKind<T>) {
    if (length != T::SIZE) return korvex::Err<WrongSize>{WrongSize{T::KIND, T::SIZE, length}};
  } else if constexpr (ListKind<T>) {
    // The first test guards the subtraction, which is unsigned and would wrap for a length below
    // the header. If the header were 16 bytes and an element 12, a length of 40 would pass (24 is
    // two elements) and 41 would not.
    if (length < T::HEADER_SIZE || (length - T::HEADER_SIZE) % T::ELEMENT_SIZE != 0) {
      // `expected` names the header size even when the tail is at fault, so it can be smaller than
      // `got`.
      return korvex::Err<WrongSize>{WrongSize{T::KIND, T::HEADER_SIZE, length}};
    }
  } else {
    // A length of exactly the header is valid and means an empty text.
    if (length < T::HEADER_SIZE) return korvex::Err<WrongSize>{WrongSize{T::KIND, T::HEADER_SIZE, length}};
  }
  return korvex::ok();
}

template <class T>
korvex::Result<Message, WrongSize> decode_as(std::span<const std::uint8_t> bytes) {
  // Every copy below relies on this check for its bounds.
  if (auto fits = check_as<T>(bytes.size()); !fits) return korvex::Err<WrongSize>{fits.error()};
  if constexpr (FixedKind<T>) {
    T record;
    // Copied rather than cast, because the input bytes need not be aligned for T and the message
    // must outlive them.
    std::memcpy(&record, bytes.data(), T::SIZE);
    return Message(record);
  } else if constexpr (ListKind<T>) {
    using L = ListOf<T>;
    typename L::Header header;
    std::memcpy(&header, bytes.data(), T::HEADER_SIZE);
    T m;
    // Assigns the header part alone; the vector of `m` stays empty until the resize.
    static_cast<typename L::Header&>(m) = header;
    auto& items = m.*L::items;
    // Divides without remainder, as check_as has made sure. The element count comes from the byte
    // length, not from a count field in the header.
    items.resize((bytes.size() - T::HEADER_SIZE) / T::ELEMENT_SIZE);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!items.empty()) {
      std::memcpy(items.data(), bytes.data() + T::HEADER_SIZE, items.size() * T::ELEMENT_SIZE);
    }
    return Message(std::move(m));
  } else {
    static_assert(TextKind<T>);
    typename TextOf<T>::Header header;
    std::memcpy(&header, bytes.data(), T::HEADER_SIZE);
    T m;
    static_cast<typename TextOf<T>::Header&>(m) = header;
    // The length comes from the input size, not from an ending zero, so zero bytes inside the text
    // are kept. The encoding is not checked.
    m.text.assign(reinterpret_cast<const char*>(bytes.data()) + T::HEADER_SIZE, bytes.size() - T::HEADER_SIZE);
    return Message(std::move(m));
  }
}

// ---- debug text --------------------------------------------------------------

// Where a debug text is written, and whether fixed text fields and the text
// of text kinds read as quoted text (the readable form) or as their bytes.
struct Out {
  std::string text;
  // Set once by text_of and carried along, so nested fields follow the same form.
  bool readable = false;
  Out& operator+=(std::string_view part) {
    text += part;
    return *this;
  }
  Out& operator+=(char c) {
    text += c;
    return *this;
  }
  void append(std::string_view part) { text += part; }
};

// A text between double quotes, with quotes, backslashes and control
// characters escaped.
void put_quoted(Out& o, std::string_view text) {
  o += '"';
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, count as a control character
    // and index HEX below its start. As unsigned it passes through unchanged, which keeps UTF-8
    // text whole.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char HEX[] = "0123456789abcdef";
      o += "\\x";
      // High half first: a line feed, 0x0A, becomes \x0a.
      o += HEX[u >> 4];
      o += HEX[u & 0xF];
    } else {
      o += c;
    }
  }
  o += '"';
}

void put(Out& o, std::uint64_t v) { o += std::to_string(v); }
void put(Out& o, std::uint32_t v) { o += std::to_string(v); }
void put(Out& o, std::int32_t v) { o += std::to_string(v); }
// The byte is promoted to int, so 65 prints as "65" and not as "A".
void put(Out& o, std::uint8_t v) { o += std::to_string(v); }

// Shortest form that reads back to the same float: "1.0", "0.1", "1e16", "1.5e-5".
void put(Out& o, float v) {
  if (std::isnan(v)) {
    o += "NaN";
    return;
  }
  if (std::isinf(v)) {
    o += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const float magnitude = std::fabs(v);
  // Zero is kept out of the exponent form by name, as it is below 1e-4 too; it prints as "0.0".
  // Values from 1e-4 up to just below 1e16 are written in full.
  if (magnitude != 0 && (magnitude < 1e-4f || magnitude >= 1e16f)) {
    // Without a precision, to_chars gives the shortest digits that read back to the same float,
    // but pads the exponent: "1.5e-05", "1e+16". The steps below rebuild it as "1.5e-5" and
    // "1e16".
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const auto e = text.find('e');
    o.append(text.substr(0, e));
    o += 'e';
    int exponent = 0;
    const auto digits = text.substr(e + 1);
    // from_chars accepts a minus sign but no plus, so a plus is skipped.
    const char* first = digits.data() + (digits.front() == '+' ? 1 : 0);
    std::from_chars(first, digits.data() + digits.size(), exponent);
    o += std::to_string(exponent);
    return;
  }
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  o.append(text);
  // Keeps whole numbers recognizable as floats: 3 prints as "3.0".
  if (text.find('.') == std::string_view::npos) o += ".0";
}

template <class T, std::size_t N>
void put(Out& o, const std::array<T, N>& values) {
  o += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i) o += ", ";
    put(o, values[i]);
  }
  o += ']';
}

// A fixed text field: the text up to its first zero byte when readable.
template <std::size_t N>
void put_fixed_text(Out& o, const std::array<std::uint8_t, N>& field) {
  if (o.readable) {
    put_quoted(o, names::read_fixed(field));
    return;
  }
  // The explicit arguments select the array template. A plain call could pick the text field
  // overloads below, which lead straight back here.
  put<std::uint8_t, N>(o, field);
}
void put(Out& o, const FixedText64& field) { put_fixed_text(o, field); }
void put(Out& o, const FixedText128& field) { put_fixed_text(o, field); }

void put(Out& o, RawInputKind v) { o += to_string(v); }
void put(Out& o, MeshAttach v) { o += to_string(v); }

void put(Out& o, const Vec3& v);
void put(Out& o, const Quat& q);
void put(Out& o, const Transform& t);
void put(Out& o, const Triangle& t);
void put(Out& o, const EntityInfo& e);
void put(Out& o, const Texel& t);
void put(Out& o, const MeshVertex& v);
void put(Out& o, const MeshLight& l);

// Writes "Name { a: 1, b: 2 }".
class Fields {
 public:
  // Writes the opening at once. Each call then adds one field and returns the object for chaining,
  // and the destructor closes the brace.
  Fields(Out& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  template <class V>
  Fields& operator()(std::string_view field, const V& value) {
    // The separator goes before each field but the first, so none is left hanging at the end.
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    put(out_, value);
    return *this;
  }
  // The put functions use an unnamed object, so this runs at the end of their statement, right
  // after the last field. A nested record therefore closes before its parent's next field is
  // written.
  ~Fields() { out_ += " }"; }

 private:
  Out& out_;
  bool first_ = true;
};

void put(Out& o, const Vec3& v) { Fields(o, "Vec3")("x", v.x)("y", v.y)("z", v.z); }
void put(Out& o, const Quat& q) { Fields(o, "Quat")("x", q.x)("y", q.y)("z", q.z)("w", q.w); }
void put(Out& o, const Transform& t) {
  Fields(o, "Transform")("position", t.position)("rotation", t.rotation)("scale", t.scale);
}

void put(Out& o, const Damage& m) {
  Fields(o, "Damage")("target", m.target)("source", m.source)("amount", m.amount)("damage_type", m.damage_type);
}
void put(Out& o, const ItemUsed& m) { Fields(o, "ItemUsed")("user", m.user)("target", m.target)("item", m.item); }
void put(Out& o, const Spawned& m) {
  Fields(o, "Spawned")("entity", m.entity)("transform", m.transform)("kind", m.kind);
}
void put(Out& o, const Died& m) { Fields(o, "Died")("entity", m.entity)("killer", m.killer); }
void put(Out& o, const Custom& m) { Fields(o, "Custom")("name", m.name)("data", m.data); }
void put(Out& o, const Sleep& m) { Fields(o, "Sleep")("reserved", m.reserved); }
void put(Out& o, const Wake& m) { Fields(o, "Wake")("reserved", m.reserved); }
void put(Out& o, const SetFrameCap& m) { Fields(o, "SetFrameCap")("fps", m.fps); }
void put(Out& o, const SetResolutionScale& m) { Fields(o, "SetResolutionScale")("scale", m.scale); }
void put(Out& o, const Spawn& m) {
  Fields(o, "Spawn")("request_id", m.request_id)("transform", m.transform)("kind", m.kind);
}
void put(Out& o, const Action& m) {
  Fields(o, "Action")("request_id", m.request_id)("entity", m.entity)("action", m.action)("args", m.args);
}
void put(Out& o, const ActionResult& m) {
  // Padding fields are printed like the rest, so the text accounts for them too.
  Fields(o, "ActionResult")("request_id", m.request_id)("ok", m.ok)("_pad0", m._pad0);
}
void put(Out& o, const RawInput& m) {
  Fields(o, "RawInput")("kind", m.kind)("code", m.code)("value", m.value)("x", m.x)("y", m.y)("_pad0", m._pad0);
}
void put(Out& o, const Teleport& m) { Fields(o, "Teleport")("request_id", m.request_id)("transform", m.transform); }
void put(Out& o, const BulkStream& m) { Fields(o, "BulkStream")("size", m.size)("name", m.name); }

// Takes the header type but prints the message's name. The text is left to debug_one, which writes
// it after the header.
void put(Out& o, const QueryHeader& m) { Fields(o, "Query")("request_id", m.request_id); }
void put(Out& o, const QueryReplyHeader& m) {
  Fields(o, "QueryReply")("request_id", m.request_id)("ok", m.ok)("_pad0", m._pad0);
}
// triangle_count is shown as the sender stored it. The list printed after it has the length taken
// from the bytes, so the two can differ.
void put(Out& o, const CollisionChunkHeader& m) {
  Fields(o, "CollisionChunk")("chunk_x", m.chunk_x)("chunk_y", m.chunk_y)("chunk_z", m.chunk_z)("version", m.version)(
      "size", m.size)("triangle_count", m.triangle_count);
}
void put(Out& o, const Triangle& t) { Fields(o, "Triangle")("a", t.a)("b", t.b)("c", t.c); }
void put(Out& o, const EntityListHeader& m) {
  Fields(o, "EntityList")("list_id", m.list_id)("part", m.part)("part_count", m.part_count);
}
void put(Out& o, const EntityInfo& e) {
  Fields(o, "EntityInfo")("entity", e.entity)("transform", e.transform)("bounds_min", e.bounds_min)(
      "bounds_max", e.bounds_max)("health", e.health)("max_health", e.max_health)("team", e.team)("_pad0", e._pad0)(
      "kind", e.kind)("name", e.name);
}
void put(Out& o, const MeshTextureHeader& m) {
  Fields(o, "MeshTexture")("texture", m.texture)("width", m.width)("height", m.height)("x", m.x)("y", m.y)(
      "region_width", m.region_width)("region_height", m.region_height)("_pad0", m._pad0);
}
void put(Out& o, const Texel& t) { Fields(o, "Texel")("rgba", t.rgba); }
void put(Out& o, const MeshPartHeader& m) {
  Fields(o, "MeshPart")("mesh", m.mesh)("update_id", m.update_id)("part", m.part)("part_count", m.part_count)(
      "texture", m.texture)("flags", m.flags)("attach", m.attach)("origin", m.origin);
}
void put(Out& o, const MeshVertex& v) {
  Fields(o, "MeshVertex")("position", v.position)("u", v.u)("v", v.v)("color", v.color)("normal_glow", v.normal_glow)(
      "flags", v.flags);
}
void put(Out& o, const MeshLightsHeader& m) {
  Fields(o, "MeshLights")("mesh", m.mesh)("light_count", m.light_count)("_pad0", m._pad0);
}
void put(Out& o, const MeshLight& l) {
  Fields(o, "MeshLight")("position", l.position)("color", l.color)("range", l.range)("energy", l.energy)("flicker",
                                                                                                         l.flicker);
}
void put(Out& o, const MeshClear& m) { Fields(o, "MeshClear")("reserved", m.reserved); }

// The elements' own put overloads do the work. An empty list prints as "[]".
template <class E>
void put_list(Out& o, const std::vector<E>& items) {
  o += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) o += ", ";
    put(o, items[i]);
  }
  o += ']';
}

// The byte form prints each byte as a small record, so "hi" becomes [TextByte { b: 104 }, TextByte
// { b: 105 }].
void put_text_bytes(Out& o, const std::string& text) {
  if (o.readable) {
    put_quoted(o, text);
    return;
  }
  o += '[';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i) o += ", ";
    o += "TextByte { b: ";
    // Without the cast a byte above 127 could print as a negative number, where char is signed.
    o += std::to_string(static_cast<unsigned char>(text[i]));
    o += " }";
  }
  o += ']';
}

template <class T>
void debug_one(Out& o, const T& m) {
  // Unknown messages print their bytes as numbers in both forms, since nothing says which of them
  // are text.
  if constexpr (std::is_same_v<T, Unknown>) {
    o += "Unknown { kind: ";
    o += std::to_string(m.kind);
    o += ", bytes: [";
    for (std::size_t i = 0; i < m.bytes.size(); ++i) {
      if (i) o += ", ";
      o += std::to_string(m.bytes[i]);
    }
    o += "] }";
  } else if constexpr (ListKind<T>) {
    o += ListOf<T>::header_name;
    o += '(';
    // The cast hands over the header part, whose overload prints the fields; the elements follow
    // separately.
    put(o, static_cast<const typename ListOf<T>::Header&>(m));
    o += ", ";
    put_list(o, m.*ListOf<T>::items);
    o += ')';
  } else if constexpr (TextKind<T>) {
    // The name appears twice, once for the message and once for its header. A query with
    // request_id 7 and the text "hi" reads as Query(Query { request_id: 7 }, "hi") in the readable
    // form.
    o += kind_name(T::KIND);
    o += '(';
    put(o, static_cast<const typename TextOf<T>::Header&>(m));
    o += ", ";
    put_text_bytes(o, m.text);
    o += ')';
  } else {
    o += kind_name(T::KIND);
    o += '(';
    put(o, m);
    o += ')';
  }
}

std::string text_of(const Message& message, bool readable) {
  Out out;
  out.readable = readable;
  std::visit([&out](const auto& m) { debug_one(out, m); }, message.variant());
  // `text` is a member, not a local variable of its own, so without std::move it would be copied.
  return std::move(out.text);
}

}  // namespace

// ---- Message -----------------------------------------------------------------

std::uint32_t Message::kind_code() const noexcept {
  return std::visit(
      [](const auto& m) -> std::uint32_t {
        using T = std::remove_cvref_t<decltype(m)>;
        // An Unknown carries its number as a value, while the other types have theirs as a
        // constant.
        if constexpr (std::is_same_v<T, Unknown>) {
          return m.kind;
        } else {
          return T::KIND;
        }
      },
      value_);
}

std::string_view Message::name() const noexcept {
  // Asked first because an Unknown built by hand may carry the number of a known kind, and
  // kind_name would then give it that kind's name.
  if (is<Unknown>()) return "Unknown";
  return kind_name(kind_code());
}

std::size_t Message::encoded_size() const noexcept {
  return std::visit([](const auto& m) { return size_of(m); }, value_);
}

std::vector<std::uint8_t> Message::encode() const {
  std::vector<std::uint8_t> out;
  // encoded_size is exact, so the vector doesn't have to grow while encoding.
  out.reserve(encoded_size());
  encode_to(out);
  return out;
}

// Appends behind whatever `out` already holds. For known kinds the kind number is not among the
// bytes, so it has to travel beside them for decode to work.
void Message::encode_to(std::vector<std::uint8_t>& out) const {
  std::visit([&out](const auto& m) { encode_one(out, m); }, value_);
}

// Picks the type by the kind number and lets decode_as check the size. A new kind needs a case
// here, in check_size and in kind_name; without the one here its messages arrive as Unknown.
korvex::Result<Message, WrongSize> Message::decode(std::uint32_t kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case Damage::KIND: return decode_as<Damage>(bytes);
    case ItemUsed::KIND: return decode_as<ItemUsed>(bytes);
    case Spawned::KIND: return decode_as<Spawned>(bytes);
    case Died::KIND: return decode_as<Died>(bytes);
    case Custom::KIND: return decode_as<Custom>(bytes);
    case Sleep::KIND: return decode_as<Sleep>(bytes);
    case Wake::KIND: return decode_as<Wake>(bytes);
    case SetFrameCap::KIND: return decode_as<SetFrameCap>(bytes);
    case SetResolutionScale::KIND: return decode_as<SetResolutionScale>(bytes);
    case Spawn::KIND: return decode_as<Spawn>(bytes);
    case Action::KIND: return decode_as<Action>(bytes);
    case ActionResult::KIND: return decode_as<ActionResult>(bytes);
    case RawInput::KIND: return decode_as<RawInput>(bytes);
    case Teleport::KIND: return decode_as<Teleport>(bytes);
    case BulkStream::KIND: return decode_as<BulkStream>(bytes);
    case Query::KIND: return decode_as<Query>(bytes);
    case QueryReply::KIND: return decode_as<QueryReply>(bytes);
    case CollisionChunk::KIND: return decode_as<CollisionChunk>(bytes);
    case EntityList::KIND: return decode_as<EntityList>(bytes);
    case MeshTexture::KIND: return decode_as<MeshTexture>(bytes);
    case MeshPart::KIND: return decode_as<MeshPart>(bytes);
    case MeshLights::KIND: return decode_as<MeshLights>(bytes);
    case MeshClear::KIND: return decode_as<MeshClear>(bytes);
    // An unlisted kind is no error. Its bytes are copied, so the message doesn't depend on the
    // caller's buffer, and encoding it again gives the same bytes.
    default: return Message(Unknown{kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
}

// Applies the size rules of decode from the length alone, so a message can be refused before its
// bytes are at hand.
korvex::Result<void, WrongSize> check_size(std::uint32_t kind, std::uint64_t length) noexcept {
  switch (kind) {
    case Damage::KIND: return check_as<Damage>(length);
    case ItemUsed::KIND: return check_as<ItemUsed>(length);
    case Spawned::KIND: return check_as<Spawned>(length);
    case Died::KIND: return check_as<Died>(length);
    case Custom::KIND: return check_as<Custom>(length);
    case Sleep::KIND: return check_as<Sleep>(length);
    case Wake::KIND: return check_as<Wake>(length);
    case SetFrameCap::KIND: return check_as<SetFrameCap>(length);
    case SetResolutionScale::KIND: return check_as<SetResolutionScale>(length);
    case Spawn::KIND: return check_as<Spawn>(length);
    case Action::KIND: return check_as<Action>(length);
    case ActionResult::KIND: return check_as<ActionResult>(length);
    case RawInput::KIND: return check_as<RawInput>(length);
    case Teleport::KIND: return check_as<Teleport>(length);
    case BulkStream::KIND: return check_as<BulkStream>(length);
    case Query::KIND: return check_as<Query>(length);
    case QueryReply::KIND: return check_as<QueryReply>(length);
    case CollisionChunk::KIND: return check_as<CollisionChunk>(length);
    case EntityList::KIND: return check_as<EntityList>(length);
    case MeshTexture::KIND: return check_as<MeshTexture>(length);
    case MeshPart::KIND: return check_as<MeshPart>(length);
    case MeshLights::KIND: return check_as<MeshLights>(length);
    case MeshClear::KIND: return check_as<MeshClear>(length);
    // Matches decode, which takes an unlisted kind at whatever length.
    default: return korvex::ok();
  }
}

// The views point to string literals and stay valid for the whole run.
std::string_view kind_name(std::uint32_t kind) noexcept {
  switch (kind) {
    case Damage::KIND: return "Damage";
    case ItemUsed::KIND: return "ItemUsed";
    case Spawned::KIND: return "Spawned";
    case Died::KIND: return "Died";
    case Custom::KIND: return "Custom";
    case Sleep::KIND: return "Sleep";
    case Wake::KIND: return "Wake";
    case SetFrameCap::KIND: return "SetFrameCap";
    case SetResolutionScale::KIND: return "SetResolutionScale";
    case Spawn::KIND: return "Spawn";
    case Action::KIND: return "Action";
    case ActionResult::KIND: return "ActionResult";
    case RawInput::KIND: return "RawInput";
    case Teleport::KIND: return "Teleport";
    case BulkStream::KIND: return "BulkStream";
    case Query::KIND: return "Query";
    case QueryReply::KIND: return "QueryReply";
    case CollisionChunk::KIND: return "CollisionChunk";
    case EntityList::KIND: return "EntityList";
    case MeshTexture::KIND: return "MeshTexture";
    case MeshPart::KIND: return "MeshPart";
    case MeshLights::KIND: return "MeshLights";
    case MeshClear::KIND: return "MeshClear";
    default: return "Unknown";
  }
}

// Shows texts byte by byte, including what follows the first zero of a fixed field.
std::string debug_text(const Message& message) { return text_of(message, false); }

// Shows texts in quotes; a fixed field ends at its first zero here, so bytes after it are not
// seen.
std::string readable_text(const Message& message) { return text_of(message, true); }

// ---- errors ------------------------------------------------------------------

std::string to_text(const WrongSize& error) {
  return "WrongSize { kind: " + std::to_string(error.kind) + ", expected: " + std::to_string(error.expected) +
         ", got: " + std::to_string(error.got) + " }";
}

std::string to_text(const MessageError& error) {
  if (const auto* size = error.wrong_size()) return to_text(*size);
  if (const auto* lost = error.mapping_error()) return lost->text();
  // Reached when the error holds neither a wrong size nor a mapping error, which leaves the
  // corrupt ring.
  return std::string(CORRUPT_RING_TEXT);
}

// Tells the cases apart in the same order as to_text, but wraps each in the name of its source.
std::string debug_text(const MessageError& error) {
  if (const auto* size = error.wrong_size()) return "Decode(" + to_text(*size) + ")";
  if (const auto* lost = error.mapping_error()) return "Mapping(" + lost->text() + ")";
  return "Ring(Corrupt)";
}

std::string to_string(RawInputKind kind) {
  switch (kind) {
    case RawInputKind::Key: return "RawInputKind::Key";
    case RawInputKind::MouseButton: return "RawInputKind::MouseButton";
    case RawInputKind::Scroll: return "RawInputKind::Scroll";
    case RawInputKind::Cursor: return "RawInputKind::Cursor";
    case RawInputKind::Text: return "RawInputKind::Text";
    case RawInputKind::ReleaseAll: return "RawInputKind::ReleaseAll";
  }
  // decode copies the kind without checking its range, so a value outside the list can get here.
  // It prints with its number: an unlisted 200 gives "RawInputKind(200)".
  return "RawInputKind(" + std::to_string(static_cast<std::uint32_t>(kind)) + ")";
}

}  // namespace korvex_protocol
