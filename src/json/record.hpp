// Strict typed JSON records: one schema table per record, from which reading, compact writing
// in declaration order (to_json) and the generic value with sorted keys (to_value) are derived.
//
// Reading rules, the same for every record:
//   - keys match the table exactly; a key outside the table is skipped with its value, whatever
//     it is, and may occur any number of times;
//   - a table key given twice fails with "duplicate field `<key>`" (judged on the text as received:
//     the reader works on the parser's event stream, never on a merged object);
//   - after the object, required keys are tested in table order: "missing field `<key>`";
//     absent defaulted keys keep the member's default (the value of a value-initialised record);
//   - JSON null is accepted only by std::optional members (null = absent = std::nullopt);
//   - std::string takes a JSON string; bool true/false; an integral member a JSON number without
//     fraction or exponent that fits the member's type (std::int64_t: the signed 64-bit range,
//     std::uint16_t: 0..65535, ...); std::vector<T> a JSON array whose every element reads as T;
//   - a record may also be given as an array of its values in table order; values missing at the
//     end take their defaults, a missing required one fails with "invalid length <n>, expected
//     struct <Name> with <fields> elements", as do more values than the record has fields;
//   - a failure anywhere fails the whole value;
//   - messages read from text end with " at line <L> column <C>" (the position of the offending
//     token; column = bytes consumed on that line, 0 right after a line break).
//
// Declaring a record (in the record's own namespace, next to the struct):
//
//   struct Route {
//     std::string target;
//     std::optional<std::string> via;
//     std::int64_t metric = 0;
//     bool operator==(const Route&) const = default;
//   };
//   constexpr auto json_schema(json::Tag<Route>) {
//     return json::record<Route>("Route",  // messages say "struct Route"
//                                json::required("target", &Route::target),
//                                json::defaulted("via", &Route::via),
//                                json::defaulted("metric", &Route::metric));
//   }
//
// Using it:
//
//   json::ReadResult<Route> r = json::read<Route>(text);               // from JSON text
//   json::ReadResult<std::vector<Route>> l = json::read<std::vector<Route>>(text);
//   std::string text = json::to_json(route);                           // {"target":..,"via":..,..}
//   nlohmann::json value = json::to_value(route);                      // keys sorted
//   std::string text = json::to_value_text(route);                     // to_value(route)'s text
//   json::ReadResult<Route> v = json::read_value<Route>(some_nlohmann_value);  // no positions
//   json::ReadResult<nlohmann::json> any = json::read<nlohmann::json>(text);  // generic, strict
//   std::optional<std::string> bad = json::check_syntax(text);        // the syntax error, if any
//
// Member types: std::string, bool, any integral type (range-checked), std::optional<T>,
// std::vector<T>, nlohmann::json (any value), other records, and types with a Codec (below).
// A record has at most 64 fields.
//
// Reading a single typed value, e.g. one named key of a command's argument object:
//
//   json::ReadResult<std::string> id = json::read_key<std::string>(args, "nwid");
//   json::ReadResult<std::uint16_t> port = json::read_key<std::uint16_t>(args, "port");
//   json::ReadResult<std::optional<bool>> v = json::read_key<std::optional<bool>>(args, "value");
//
//   A missing key gives "missing field `<key>`" unless T is std::optional (then std::nullopt);
//   a value of the wrong type "invalid type: <found>, expected <what>"; an integer out of range
//   "invalid value: integer `<n>`, expected <type>". Messages from nlohmann values carry no
//   position.
//
// A type with its own JSON form (an enumeration written as text, say) specialises json::Codec<T>
// with the three static functions read/write/value; see Codec<std::string> below and PeerRole in
// zt/models/models.hpp for an example. A codec whose `write` gives the very text of `value`'s dump
// says so with `static constexpr bool kWritesValueText = true;`, which lets to_value_text write it
// straight (otherwise it goes through `value`).
//
// Note: this namespace is called json; write nlohmann::json in full (never a global
// `using json = nlohmann::json;`, which would collide with it).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

template <class T>
using ReadResult = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------
// Event tape: the parser's events for one JSON text (or one nlohmann value), kept in order.

namespace detail {

enum class Ev : std::uint8_t {
  null,
  boolean,
  integer,          // negative or signed integer: payload as std::int64_t
  unsignedInteger,  // non-negative integer: payload as std::uint64_t
  floating,         // fraction, exponent or too large for 64 bits: raw text in chars
  string,           // decoded text in chars
  key,              // decoded text in chars
  beginObject,
  endObject,
  beginArray,  // payload: number of elements
  endArray,
};

struct Event {
  Ev kind = Ev::null;
  bool flag = false;        // boolean value
  std::uint32_t extra = 0;  // offset of the text in chars, or index of the matching end event
  std::uint64_t bits = 0;   // integer payload, length of the text, or element count
};

// Positions are not kept: a failure finds its position by parsing the text once more up to the
// failing event (position_of), so reading pays nothing for them.
struct Tape {
  std::vector<Event> events;
  std::string chars;       // the texts of string, key and floating events, back to back
  std::string_view text;   // the source text
  bool from_text = false;  // false for nlohmann values: no positions
};

// Lends the calling thread's tape (cleared, its buffers kept from earlier reads, so a poll cycle
// allocates nothing for it), or a fresh one while that one is lent out.
class TapeLease {
 public:
  TapeLease();
  ~TapeLease();
  TapeLease(const TapeLease&) = delete;
  TapeLease& operator=(const TapeLease&) = delete;
  Tape& operator*() { return *tape_; }

 private:
  Tape* tape_;
  std::unique_ptr<Tape> own_;
};

// The deepest nesting of arrays and objects a text may have; deeper input is refused, so that no
// later recursive walk (a pretty printer, say) can run out of stack on it.
inline constexpr std::size_t kMaxDepth = 512;

// Parse `text` strictly (one JSON value, surrounding white space only, nested at most kMaxDepth
// levels). On a syntax error returns false and sets `error` to the parser's description with the
// position appended.
bool build_tape(std::string_view text, Tape& tape, std::string& error);
// Flatten an already parsed value (never fails).
void build_tape(const nlohmann::json& value, Tape& tape);
// " at line L column C" for the token of event number `event` (its last byte), or the empty
// text for a tape built from a nlohmann value.
std::string position_of(const Tape& tape, std::size_t event);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Reader: a cursor over a tape, used by the codecs.

class Reader {
 public:
  explicit Reader(detail::Tape& tape) : tape_(tape) {}

  const detail::Event& peek() const { return tape_.events[pos_]; }
  const detail::Event& next() { return tape_.events[pos_++]; }
  bool at_end() const { return pos_ >= tape_.events.size(); }

  // The text of a string, key or floating event (for floating: the number as written).
  std::string_view text(const detail::Event& e) const {
    return std::string_view(tape_.chars).substr(e.extra, static_cast<std::size_t>(e.bits));
  }

  // Skips the value starting at the next event.
  void skip();

  // Failure helpers: set the message (position appended when the tape came from text) and
  // return false so codecs can `return r.invalid_type(e, "a string");`.
  bool fail(std::string message, const detail::Event& at);
  bool invalid_type(const detail::Event& found, std::string_view expected);
  bool invalid_value(const detail::Event& found, std::string_view expected);
  bool invalid_length(std::size_t count, std::string_view expected, const detail::Event& at);

  // What the event holds, as invalid-type messages name it: `string "x"`, `integer `5``,
  // `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
  std::string describe(const detail::Event& e) const;

  std::string& error() { return error_; }

 private:
  detail::Tape& tape_;
  std::size_t pos_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writing helpers.

// Appends `text` as a JSON string: ", \ and control characters escaped (\b \f \n \r \t, other
// controls as \u00xx), other bytes as they are; invalid UTF-8 is replaced by U+FFFD.
void write_string(std::string& out, std::string_view text);
// The same for the text of a generic value: byte for byte what nlohmann's dump (error handler
// `replace`) writes for the string, which differs from write_string only in how a run of invalid
// UTF-8 is replaced.
void write_value_string(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Codecs: read (from a Reader into a value-initialised T), write (compact text), value.

template <class T>
struct Codec;  // specialise for types with their own JSON form

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) {
    const detail::Event& e = r.next();
    if (e.kind != detail::Ev::string) return r.invalid_type(e, "a string");
    out.assign(r.text(e));
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static nlohmann::json value(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) {
    const detail::Event& e = r.next();
    if (e.kind != detail::Ev::boolean) return r.invalid_type(e, "a boolean");
    out = e.flag;
    return true;
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static nlohmann::json value(bool v) { return v; }
};

namespace detail {

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// A raw number text without fraction or exponent (a whole number too large for 64 bits).
bool is_whole_number_text(std::string_view raw);

}  // namespace detail

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
  static bool read(Reader& r, T& out) {
    using L = std::numeric_limits<T>;
    const detail::Event& e = r.next();
    constexpr std::string_view name = detail::integer_name<T>();
    switch (e.kind) {
      case detail::Ev::integer: {
        const auto v = static_cast<std::int64_t>(e.bits);
        if (std::cmp_less(v, L::min()) || std::cmp_greater(v, L::max()))
          return r.invalid_value(e, name);
        out = static_cast<T>(v);
        return true;
      }
      case detail::Ev::unsignedInteger: {
        const std::uint64_t v = e.bits;
        if (std::cmp_greater(v, L::max())) return r.invalid_value(e, name);
        out = static_cast<T>(v);
        return true;
      }
      case detail::Ev::floating:
        if (detail::is_whole_number_text(r.text(e))) return r.invalid_value(e, name);
        return r.invalid_type(e, name);
      default:
        return r.invalid_type(e, name);
    }
  }
  static void write(std::string& out, T v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  }
  static nlohmann::json value(T v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek().kind == detail::Ev::null) {
      r.next();
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(out, *v);
    else
      out += "null";
  }
  static nlohmann::json value(const std::optional<T>& v) {
    return v ? Codec<T>::value(*v) : nlohmann::json(nullptr);
  }
};

namespace detail {

// Appends `v` as a JSON array, each element written by `Writer<T>::write`.
template <template <class> class Writer, class T>
void write_array(std::string& out, const std::vector<T>& v) {
  out += '[';
  bool first = true;
  for (const T& x : v) {
    if (!first) out += ',';
    first = false;
    Writer<T>::write(out, x);
  }
  out += ']';
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static_assert(!std::same_as<T, bool>, "std::vector<bool> is not supported");
  static bool read(Reader& r, std::vector<T>& out) {
    const detail::Event& e = r.next();
    if (e.kind != detail::Ev::beginArray) return r.invalid_type(e, "a sequence");
    out.reserve(static_cast<std::size_t>(e.bits));
    while (r.peek().kind != detail::Ev::endArray) {
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    r.next();
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    detail::write_array<Codec>(out, v);
  }
  static nlohmann::json value(const std::vector<T>& v) {
    nlohmann::json a = nlohmann::json::array();
    auto& arr = a.get_ref<nlohmann::json::array_t&>();
    arr.reserve(v.size());
    for (const T& x : v) arr.push_back(Codec<T>::value(x));
    return a;
  }
};

// Any JSON value, kept as a generic value (keys of an object given twice: the last one counts,
// as nlohmann's own parser does). json::read<nlohmann::json>(text) parses strictly with the
// messages and positions of this layer.
namespace detail {
bool read_generic(Reader& r, nlohmann::json& out);
}  // namespace detail

template <>
struct Codec<nlohmann::json> {
  static bool read(Reader& r, nlohmann::json& out) { return detail::read_generic(r, out); }
  static void write(std::string& out, const nlohmann::json& v) {
    out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  static nlohmann::json value(const nlohmann::json& v) { return v; }
};

// ---------------------------------------------------------------------------------------------
// Record schemas.

template <class T>
struct Tag {};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool required;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, true};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, false};
}

template <class R, class... F>
struct Schema {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... M>
constexpr Schema<R, Field<R, M>...> record(std::string_view name, Field<R, M>... fields) {
  static_assert(sizeof...(M) <= 64, "a record has at most 64 fields");
  return {name, {fields...}};
}

template <class T>
concept Record = requires {
  json_schema(Tag<T>{});
};

template <class T>
inline constexpr auto schema_of = json_schema(Tag<T>{});

template <class T>
requires Record<T>
struct Codec<T> {
  static constexpr auto& schema = schema_of<T>;
  static constexpr std::size_t size = std::tuple_size_v<decltype(schema_of<T>.fields)>;

  static std::string expected() { return "struct " + std::string(schema.name); }
  static std::string array_expected() {
    return "struct " + std::string(schema.name) + " with " + std::to_string(size) +
           (size == 1 ? " element" : " elements");
  }

  static bool read(Reader& r, T& out) {
    const detail::Event& e = r.next();
    if (e.kind == detail::Ev::beginObject) return read_object(r, out);
    if (e.kind == detail::Ev::beginArray) return read_array(r, out, e);
    return r.invalid_type(e, expected());
  }

  static void write(std::string& out, const T& v) {
    out += '{';
    each_field([&](auto i) {
      constexpr auto& field = std::get<i>(schema.fields);
      if constexpr (i > 0) out += ',';
      write_string(out, field.key);
      out += ':';
      Codec<member_t<i>>::write(out, v.*field.member);
    });
    out += '}';
  }

  static nlohmann::json value(const T& v) {
    nlohmann::json o = nlohmann::json::object();
    auto& obj = o.get_ref<nlohmann::json::object_t&>();
    each_field([&](auto i) {
      constexpr auto& field = std::get<i>(schema.fields);
      obj.emplace(std::string(field.key), Codec<member_t<i>>::value(v.*field.member));
    });
    return o;
  }

 private:
  template <std::size_t I>
  using member_t =
      std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(schema_of<T>.fields).member))>;

  // Calls f(std::integral_constant<std::size_t, I>{}) for every field in table order.
  template <class F>
  static void each_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (f(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<size>{});
  }
  // The same, stopping at the first call that returns true; returns whether one did.
  template <class F>
  static bool any_field(F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (f(std::integral_constant<std::size_t, I>{}) || ...);
    }
    (std::make_index_sequence<size>{});
  }

  static bool read_object(Reader& r, T& out) {
    std::uint64_t seen = 0;
    for (;;) {
      const detail::Event& k = r.next();
      if (k.kind == detail::Ev::endObject) return check_required(r, seen, k);
      const std::string_view key = r.text(k);
      bool ok = true;
      const bool known = any_field([&](auto i) {
        constexpr auto& field = std::get<i>(schema.fields);
        if (key != field.key) return false;
        constexpr std::uint64_t bit = std::uint64_t{1} << i;
        if (seen & bit) {
          ok = r.fail("duplicate field `" + std::string(field.key) + "`", k);
        } else {
          seen |= bit;
          ok = Codec<member_t<i>>::read(r, out.*field.member);
        }
        return true;
      });
      if (!ok) return false;
      if (!known) r.skip();
    }
  }

  // Required keys in table order; the first missing one fails the read.
  static bool check_required(Reader& r, std::uint64_t seen, const detail::Event& at) {
    return !any_field([&](auto i) {
      constexpr auto& field = std::get<i>(schema.fields);
      if (!field.required || (seen & (std::uint64_t{1} << i))) return false;
      r.fail("missing field `" + std::string(field.key) + "`", at);
      return true;
    });
  }

  static bool read_array(Reader& r, T& out, const detail::Event& begin) {
    std::size_t present = 0;
    bool ok = true;
    // One value per field in table order, until the array ends or a value fails.
    const bool ended = any_field([&](auto i) {
                         if (r.peek().kind == detail::Ev::endArray) return true;
                         ok = Codec<member_t<i>>::read(r, out.*std::get<i>(schema.fields).member);
                         ++present;
                         return !ok;
                       }) &&
                       ok;
    if (!ok) return false;
    if (ended) {
      const bool missing =
          any_field([&](auto i) { return i >= present && std::get<i>(schema.fields).required; });
      if (missing) return r.invalid_length(present, array_expected(), r.peek());
    } else if (r.peek().kind != detail::Ev::endArray) {
      return r.invalid_length(static_cast<std::size_t>(begin.bits), array_expected(), r.peek());
    }
    r.next();
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// The text of the generic value, written straight from the typed value: what
// to_value(v).dump(-1, ' ', false, error_handler_t::replace) gives, without building the tree of
// nodes and maps first (for a list of 1,000 peers some ten thousand allocations).

template <class T>
struct ValueText {  // a codec of its own: through its generic value
  static void write(std::string& out, const T& v) {
    out += Codec<T>::value(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
};

template <class T>
requires(Codec<T>::kWritesValueText) struct ValueText<T> {
  static void write(std::string& out, const T& v) { Codec<T>::write(out, v); }
};

template <>
struct ValueText<std::string> {
  static void write(std::string& out, const std::string& v) { write_value_string(out, v); }
};

template <>
struct ValueText<bool> {
  static void write(std::string& out, bool v) { Codec<bool>::write(out, v); }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct ValueText<T> {
  static void write(std::string& out, T v) { Codec<T>::write(out, v); }
};

template <class T>
struct ValueText<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      ValueText<T>::write(out, *v);
    else
      out += "null";
  }
};

template <class T>
struct ValueText<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    detail::write_array<ValueText>(out, v);
  }
};

template <>
struct ValueText<nlohmann::json> {
  static void write(std::string& out, const nlohmann::json& v) {
    Codec<nlohmann::json>::write(out, v);
  }
};

// A record's fields in ascending byte order of their keys, as the generic value's map keeps them.
template <class T>
requires Record<T>
struct ValueText<T> {
  static void write(std::string& out, const T& v) {
    out += '{';
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (write_field<J, kOrder[J]>(out, v), ...);
    }
    (std::make_index_sequence<kSize>{});
    out += '}';
  }

 private:
  static constexpr std::size_t kSize = std::tuple_size_v<decltype(schema_of<T>.fields)>;
  static constexpr std::array<std::size_t, kSize> kOrder = [] {
    const std::array<std::string_view, kSize> keys = std::apply(
        [](const auto&... field) { return std::array<std::string_view, kSize>{field.key...}; },
        schema_of<T>.fields);
    std::array<std::size_t, kSize> order{};
    for (std::size_t i = 0; i < kSize; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
  }();

  template <std::size_t J, std::size_t I>
  static void write_field(std::string& out, const T& v) {
    constexpr auto& field = std::get<I>(schema_of<T>.fields);
    using M = std::remove_cvref_t<decltype(v.*field.member)>;
    if constexpr (J > 0) out += ',';
    write_value_string(out, field.key);
    out += ':';
    ValueText<M>::write(out, v.*field.member);
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// Reads T from one JSON text (surrounding white space allowed).
template <class T>
ReadResult<T> read(std::string_view text) {
  detail::TapeLease lease;
  detail::Tape& tape = *lease;
  std::string error;
  if (!detail::build_tape(text, tape, error)) return std::unexpected(std::move(error));
  Reader r(tape);
  T out{};
  if (!Codec<T>::read(r, out)) return std::unexpected(std::move(r.error()));
  return out;
}

// Reads T from an already parsed value, by the same rules (duplicates cannot be told any more;
// messages carry no position).
template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
  detail::TapeLease lease;
  detail::Tape& tape = *lease;
  detail::build_tape(value, tape);
  Reader r(tape);
  T out{};
  if (!Codec<T>::read(r, out)) return std::unexpected(std::move(r.error()));
  return out;
}

// Reads the member `key` of `object` as T. A missing key is std::nullopt for an optional T and
// "missing field `<key>`" otherwise; an `object` that is not an object gives
// "invalid type: <found>, expected a map".
template <class T>
ReadResult<T> read_key(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    detail::TapeLease lease;
    detail::Tape& tape = *lease;
    detail::build_tape(object, tape);
    Reader r(tape);
    r.invalid_type(r.peek(), "a map");
    return std::unexpected(std::move(r.error()));
  }
  const auto it = object.find(std::string(key));
  if (it == object.end()) {
    if constexpr (detail::is_optional<T>) {
      return T{};
    } else {
      return std::unexpected("missing field `" + std::string(key) + "`");
    }
  }
  return read_value<T>(*it);
}

// The parser's description of why `text` is not one JSON value (position appended), or none.
std::optional<std::string> check_syntax(std::string_view text);

// What turning a JSON text into a generic value would change: a key given twice in one object
// (the value keeps one of them) or a whole number beyond 64 bits (the value holds it as a double).
// `key` is the object key concerned (empty for a number that is not an object member), `number`
// the number's text, `position` " at line L column C".
struct LossyPart {
  enum class What { duplicate_key, wide_integer };
  What what;
  std::string key;
  std::string number;
  std::string position;
};

// The first lossy part of `text`, or none; a syntax error gives check_syntax's message.
std::expected<std::optional<LossyPart>, std::string> find_lossy_part(std::string_view text);

// Compact JSON text, record keys in declaration order.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// JSON text indented by two spaces, one member or element per line, record keys in declaration
// order, no line break after the last one (the form of the settings files).
template <class T>
std::string to_pretty_json(const T& value) {
  return nlohmann::ordered_json::parse(to_json(value)).dump(2);
}

// Generic JSON value; its objects keep their keys in ascending byte order.
template <class T>
nlohmann::json to_value(const T& value) {
  return Codec<T>::value(value);
}

// The compact text of to_value(value) as nlohmann's dump writes it (invalid UTF-8 replaced),
// written without building the generic value.
template <class T>
std::string to_value_text(const T& value) {
  std::string out;
  ValueText<T>::write(out, value);
  return out;
}

}  // namespace json
