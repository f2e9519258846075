/*
 * Exercises json::read, to_json, to_value, read_value, read_key and check_syntax on small record
 * types, each described by a json_schema overload that takes json::Tag<T>. A schema lists members
 * as required or defaulted in a fixed order. That order is the write order, and in the array form
 * it is the position of each value; the object form accepts keys in any order. Error texts are
 * compared whole, including the line and column that read appends, while read_value and read_key
 * give the same texts without a position. A json::Codec specialization at the end reads events
 * from the Reader in progress and starts a nested read of its own.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sample {

// A record with one required string and an integer that stays 0 when absent.
struct Item {
  std::string name;
  std::int64_t n = 0;
  bool operator==(const Item&) const = default;
};

// The order name, then n, also fixes the array form: ["q"] reads as {"q", 0}.
constexpr auto json_schema(json::Tag<Item>) {
  return json::record<Item>("Item", json::required("name", &Item::name),
                            json::defaulted("n", &Item::n));
}

// Covers a string, an optional, a u16, a nested list and a bool. Members missing from the input
// keep their initializers, so port stays 7 and flag stays true.
struct Box {
  std::string id;
  std::optional<std::string> note;
  std::uint16_t port = 7;
  std::vector<Item> items;
  bool flag = true;
  bool operator==(const Box&) const = default;
};

// Only id is required. The five entries are the "5 elements" named in array-form length errors.
constexpr auto json_schema(json::Tag<Box>) {
  return json::record<Box>("Box", json::required("id", &Box::id),
                           json::defaulted("note", &Box::note), json::defaulted("port", &Box::port),
                           json::defaulted("items", &Box::items),
                           json::defaulted("flag", &Box::flag));
}

// Two required keys, to show the order in which missing keys are reported.
struct Pair {
  std::string first;
  bool middle = false;
  std::string second;
  bool operator==(const Pair&) const = default;
};

// A defaulted member sits between two required ones. In the array form second must be given, so
// middle must be given too.
constexpr auto json_schema(json::Tag<Pair>) {
  return json::record<Pair>("Pair", json::required("first", &Pair::first),
                            json::defaulted("middle", &Pair::middle),
                            json::required("second", &Pair::second));
}

}  // namespace sample

namespace {

using sample::Box;
using sample::Item;
using sample::Pair;

// One input text and the full error message expected for it.
struct ReadCase {
  const char* text;
  const char* error;  // nullptr: the read succeeds
};

// Reads each text as T. On failure the whole message, position included, must match.
template <class T>
void expect_cases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    const json::ReadResult<T> r = json::read<T>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Unknown keys are skipped whatever they hold, including the repeated "x" and the differently
// cased "ID" and "Items"; key matching is exact. Members left out take their defaults.
TEST(JsonRecordRead, ObjectFormFillsDefaultsAndSkipsUnknownKeys) {
  const auto r = json::read<Box>(
      R"({"x":{"id":"inner","y":[1,{"z":null}]},"id":"a","x":[],"ID":"b","Items":5,"x":null})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Box{"a", std::nullopt, 7, {}, true}));

  const auto full = json::read<Box>(
      R"( {"flag":false,"items":[{"name":"p","n":-3},["q"]],"port":65535,"note":"hi\n\u00e9","id":"b"} )");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Box{"b", "hi\n\xC3\xA9", 65535, {{"p", -3}, {"q", 0}}, false}));
}

TEST(JsonRecordRead, KeysAndRequiredFields) {
  // A repeated known key fails, pointing at the last character of the second key: in
  // {"id":"a","id":"b"} that closing quote is column 14. An unknown key may repeat. A missing
  // field is reported at the closing brace, for example column 2 for {}.
  expect_cases<Box>({
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","note":null,"note":"x"})", "duplicate field `note` at line 1 column 28"},
      {R"({"id":"a","extra":1,"extra":2})", nullptr},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"Id":"a"})", "missing field `id` at line 1 column 10"},
      // A nested record's rules hold inside lists too.
      {R"({"id":"a","items":[{"name":"x"},{"n":1}]})", "missing field `name` at line 1 column 39"},
      {R"({"id":"a","items":[{"name":"x","name":"y"}]})",
       "duplicate field `name` at line 1 column 37"},
  });
  // When required fields are missing, the first one in declaration order is named, whether or not
  // later ones are present. Every case points at the closing brace.
  expect_cases<Pair>({
      {R"({"middle":true})", "missing field `first` at line 1 column 15"},
      {R"({"second":"s"})", "missing field `first` at line 1 column 14"},
      {R"({"first":"f"})", "missing field `second` at line 1 column 13"},
  });
}

// Only the std::optional member takes null. Any other type reports null at the literal's last
// character, for example column 10 in {"id":null}.
TEST(JsonRecordRead, NullOnlyForOptionalMembers) {
  const auto r = json::read<Box>(R"({"id":"a","note":null})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->note, std::nullopt);

  expect_cases<Box>({
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","port":null})", "invalid type: null, expected u16 at line 1 column 21"},
      {R"({"id":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"id":"a","items":null})", "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"id":"a","items":[null]})",
       "invalid type: null, expected struct Item at line 1 column 23"},
      {R"(null)", "invalid type: null, expected struct Box at line 1 column 4"},
  });
}

// Messages read "invalid type: <found>, expected <wanted>". Scalars are shown quoted, and no
// conversion is made between strings, booleans and numbers.
TEST(JsonRecordRead, ValueTypes) {
  expect_cases<Box>({
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 23"},
      {R"({"id":"a","flag":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":"a","items":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"id":"a","items":[1]})",
       "invalid type: integer `1`, expected struct Item at line 1 column 20"},
      {R"({"id":["a"]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"("box")", "invalid type: string \"box\", expected struct Box at line 1 column 5"},
      {R"(true)", "invalid type: boolean `true`, expected struct Box at line 1 column 4"},
  });
}

TEST(JsonRecordRead, IntegerRules) {
  struct IntCase {
    const char* number;
    std::optional<std::int64_t> value;  // none: fails with `error`
    const char* error;
  };
  // Values past the i64 range, 2^64 included, are an invalid value. Any fraction or exponent is an
  // invalid type, even when the number is whole, as with 1.0 or 1e3.
  const std::vector<IntCase> i64_cases = {
      {"0", 0, nullptr},
      {"-1", -1, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", {}, "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616", {}, "invalid value: integer `18446744073709551616`, expected i64"},
      {"-9223372036854775809", {}, "invalid value: integer `-9223372036854775809`, expected i64"},
      {"1.0", {}, "invalid type: floating point `1.0`, expected i64"},
      {"1.5", {}, "invalid type: floating point `1.5`, expected i64"},
      {"1e3", {}, "invalid type: floating point `1e3`, expected i64"},
      {"-2E-1", {}, "invalid type: floating point `-2E-1`, expected i64"},
      {"\"12\"", {}, "invalid type: string \"12\", expected i64"},
  };
  for (const IntCase& c : i64_cases) {
    SCOPED_TRACE(c.number);
    // Wraps the number as {"name":"x","n":<number>}. The prefix is 16 characters and one brace
    // follows the number, so text.size() - 1 is the column of its last character; for "1.5" the
    // text has 20 characters and the error is at column 19.
    const std::string text = std::string(R"({"name":"x","n":)") + c.number + "}";
    const auto r = json::read<Item>(text);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->n, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      const std::string position = " at line 1 column " + std::to_string(text.size() - 1);
      EXPECT_EQ(r.error(), c.error + position);
    }
  }

  // A u16 accepts 0 through 65535. Negative or larger values are invalid values, and 80.0 is an
  // invalid type.
  expect_cases<Box>({
      {R"({"id":"a","port":65535})", nullptr},
      {R"({"id":"a","port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 22"},
      {R"({"id":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19"},
      {R"({"id":"a","port":80.0})",
       "invalid type: floating point `80.0`, expected u16 at line 1 column 21"},
  });
}

// In the array form, values follow the declaration order and defaulted values may be left off the
// end, so ["a"] alone is a full Box.
TEST(JsonRecordRead, ArrayForm) {
  const auto shortest = json::read<Box>(R"(["a"])");
  ASSERT_TRUE(shortest.has_value()) << shortest.error();
  EXPECT_EQ(*shortest, (Box{"a", std::nullopt, 7, {}, true}));

  const auto full = json::read<Box>(R"(["a","n",9,[["i",2]],false])");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Box{"a", "n", 9, {{"i", 2}}, false}));

  // A length error names how many schema entries there are. Too many values fails at the extra
  // one, column 21 in the six-value case. Null is accepted at position two (note) but not at
  // position three (port).
  expect_cases<Box>({
      {R"([])", "invalid length 0, expected struct Box with 5 elements at line 1 column 2"},
      {R"(["a",null,9,[],true,1])",
       "invalid length 6, expected struct Box with 5 elements at line 1 column 21"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
      {R"(["a",null,null])", "invalid type: null, expected u16 at line 1 column 14"},
  });
  // A required value after a defaulted one: two values are not enough.
  expect_cases<Pair>({
      {R"(["f",true])",
       "invalid length 2, expected struct Pair with 3 elements at line 1 column 10"},
      {R"(["f",true,"s"])", nullptr},
  });
}

// One bad element fails the whole list and no partial result is returned. A list also refuses an
// object outright.
TEST(JsonRecordRead, ListsFailAsAWhole) {
  const auto empty = json::read<std::vector<Item>>("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const auto two = json::read<std::vector<Item>>(R"([{"name":"a"},["b",4]])");
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, (std::vector<Item>{{"a", 0}, {"b", 4}}));

  expect_cases<std::vector<Item>>({
      {R"([{"name":"a"},{"name":"b","n":"4"}])",
       "invalid type: string \"4\", expected i64 at line 1 column 33"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence at line 1 column 1"},
  });
}

TEST(JsonRecordRead, PositionsCountLinesAndColumns) {
  const char* text = "{\n  \"id\": \"a\",\n  \"port\":\n      true\n}";
  const auto r = json::read<Box>(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid type: boolean `true`, expected u16 at line 4 column 10");

  // A number's position ends at its last digit, also when a line break follows it.
  const auto n = json::read<Box>("{\"id\":\"a\",\"port\":70000\n}");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), "invalid value: integer `70000`, expected u16 at line 1 column 22");
  // The same number ending the input is also placed at its last digit, column 5.
  const auto end = json::read<std::uint16_t>("70000");
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "invalid value: integer `70000`, expected u16 at line 1 column 5");

  const auto missing = json::read<Box>("[\n]");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid length 0, expected struct Box with 5 elements at line 2 column 1");
}

TEST(JsonRecordRead, SyntaxErrorsCarryThePosition) {
  struct SyntaxCase {
    const char* text;
    const char* suffix;
  };
  // Only the position suffix is compared. An empty input is at column 0, before any character.
  // Comments, a trailing comma, a bad UTF-8 byte and an out-of-range float are all refused.
  const std::vector<SyntaxCase> cases = {
      {"", " at line 1 column 0"},
      {"   ", " at line 1 column 3"},
      {R"({"id":"a")", " at line 1 column 9"},
      {"{\"id\":\"a\"}\n x", " at line 2 column 2"},
      {R"({"id":"a",})", " at line 1 column 11"},
      {R"({"id":"a" /* c */})", " at line 1 column 11"},
      {"{\"id\":\"\xFF\"}", " at line 1 column 8"},
      {R"({"id":"a","port":1e999})", " at line 1 column 23"},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::read<Box>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().ends_with(c.suffix)) << r.error();
    // The message must not carry nlohmann's own exception prefix.
    EXPECT_FALSE(r.error().starts_with("[json.exception")) << r.error();
  }
}

// to_json writes keys in schema order. to_value builds an nlohmann::json object, which keeps its
// keys sorted, so its dump comes out alphabetical.
TEST(JsonRecordWrite, ToJsonKeepsDeclarationOrderAndToValueSortsKeys) {
  const Box box{"b", std::nullopt, 9993, {{"x", -5}}, false};
  EXPECT_EQ(json::to_json(box),
            R"({"id":"b","note":null,"port":9993,"items":[{"name":"x","n":-5}],"flag":false})");
  EXPECT_EQ(json::to_value(box).dump(),
            R"({"flag":false,"id":"b","items":[{"n":-5,"name":"x"}],"note":null,"port":9993})");

  const auto back = json::read<Box>(json::to_json(box));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, box);
}

TEST(JsonRecordWrite, StringEscapes) {
  struct EscapeCase {
    std::string in;
    std::string out;
  };
  const std::vector<EscapeCase> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      // Invalid UTF-8 (stray continuation, truncated sequence, surrogate) becomes U+FFFD.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(json::to_json(c.in), c.out);
    // Whatever is written parses back (to the same text when the input was valid UTF-8).
    EXPECT_TRUE(json::read<std::string>(c.out).has_value());
  }
}

// read_value checks an already parsed nlohmann::json against the same schema and returns the same
// messages, without a position.
TEST(JsonRecordValue, ReadValueUsesTheSameRulesWithoutPositions) {
  const nlohmann::json ok = {{"id", "a"}, {"port", 80}, {"items", {{{"name", "i"}}}}};
  const auto r = json::read_value<Box>(ok);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Box{"a", std::nullopt, 80, {{"i", 0}}, true}));

  const auto bad = json::read_value<Box>(nlohmann::json{{"id", "a"}, {"port", 1.5}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid type: floating point `1.5`, expected u16");

  const auto missing = json::read_value<Box>(nlohmann::json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `id`");
}

// read_key reads one key of an object. An absent key gives nullopt for an optional type and
// "missing field" otherwise. A non-object argument gives "expected a map".
TEST(JsonRecordValue, ReadKey) {
  const nlohmann::json args = nlohmann::json::parse(
      R"({"nwid":"8056c2e21c000001","value":true,"port":9994,"neg":-1,"big":65536,"text":"1"})");

  EXPECT_EQ(json::read_key<std::string>(args, "nwid"), "8056c2e21c000001");
  EXPECT_EQ(json::read_key<bool>(args, "value"), true);
  EXPECT_EQ(json::read_key<std::uint16_t>(args, "port"), 9994);
  const auto absent = json::read_key<std::optional<bool>>(args, "absent");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);
  const auto present = json::read_key<std::optional<bool>>(args, "value");
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, std::optional<bool>{true});
  EXPECT_EQ(json::read_key<std::uint16_t>(nlohmann::json{{"port", 5}}, "port"), 5);

  struct KeyCase {
    const char* key;
    const char* error;
  };
  const std::vector<KeyCase> u16_cases = {
      {"absent", "missing field `absent`"},
      {"neg", "invalid value: integer `-1`, expected u16"},
      {"big", "invalid value: integer `65536`, expected u16"},
      {"text", "invalid type: string \"1\", expected u16"},
      {"value", "invalid type: boolean `true`, expected u16"},
  };
  for (const KeyCase& c : u16_cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(json::read_key<std::uint16_t>(args, c.key), std::unexpected(std::string(c.error)));
  }
  EXPECT_EQ(json::read_key<std::string>(nlohmann::json::array(), "nwid"),
            std::unexpected(std::string("invalid type: sequence, expected a map")));
  EXPECT_EQ(json::read_key<std::string>(nlohmann::json(), "nwid"),
            std::unexpected(std::string("invalid type: null, expected a map")));
}

}  // namespace

namespace {

// Builds depth opening characters, then inner, then depth closing ones; nested(2, '[', ']') is
// "[[]]".
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// Input nested beyond the limit is refused with a positioned message, whatever the record type
// and however deep: the rest of the program (pretty printers included) may then recurse freely.
TEST(JsonRecordRead, NestingBeyondTheLimitIsRefused) {
  // Exactly kMaxDepth levels are accepted, both for arrays and for objects.
  const std::size_t limit = json::detail::kMaxDepth;
  EXPECT_TRUE(json::read<nlohmann::json>(nested(limit, '[', ']')).has_value());
  std::string objects;
  for (std::size_t i = 0; i < limit; ++i) objects += "{\"k\":";
  objects += "1" + std::string(limit, '}');
  EXPECT_TRUE(json::read<nlohmann::json>(objects).has_value());

  struct DeepCase {
    std::string text;
    std::string error;
  };
  const std::string limit_text = std::to_string(limit);
  // The error points at the first opening character past the limit: column limit + 1 for brackets.
  // Each object level adds the five characters {"k":, so with one extra level the deepest brace
  // lands at 5 * limit + 1. A longer input gives the same column, since reading stops there.
  const std::vector<DeepCase> cases = {
      {nested(limit + 1, '[', ']'), "nesting deeper than " + limit_text +
                                        " levels at line 1 column " + std::to_string(limit + 1)},
      {nested(100000, '[', ']'), "nesting deeper than " + limit_text + " levels at line 1 column " +
                                     std::to_string(limit + 1)},
      {"{\"k\":" + objects + "}", "nesting deeper than " + limit_text +
                                      " levels at line 1 column " + std::to_string(5 * limit + 1)},
      // A syntax error beyond the limit is not reached: the depth is what is reported.
      {nested(100000, '[', '}'), "nesting deeper than " + limit_text + " levels at line 1 column " +
                                     std::to_string(limit + 1)},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto generic = json::read<nlohmann::json>(c.text);
    ASSERT_FALSE(generic.has_value());
    EXPECT_EQ(generic.error(), c.error);
    const auto typed = json::read<Box>(c.text);
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error(), c.error);
    // check_syntax returns the message itself, the same as read's, and nullopt when the text is
    // valid.
    EXPECT_EQ(json::check_syntax(c.text), c.error);
  }
}

// Only white space may surround the value: a byte-order mark is not white space.
TEST(JsonRecordRead, ByteOrderMarkIsRefused) {
  // A byte-order mark is refused at the start, alone, or after a space, by both check_syntax and
  // read.
  for (const char* text :
       {"\xEF\xBB\xBF{\"id\":\"a\"}", "\xEF\xBB\xBF", " \xEF\xBB\xBF{\"id\":\"a\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(json::check_syntax(text).has_value());
    EXPECT_FALSE(json::read<Box>(text).has_value());
  }
  // The mark is reported at column 0, before any counted character.
  EXPECT_EQ(json::read<Box>("\xEF\xBB\xBF{\"id\":\"a\"}").error(),
            "byte-order mark before the value at line 1 column 0");
  EXPECT_TRUE(json::read<Box>("\n {\"id\":\"a\"} \t").has_value());
}

TEST(JsonRecordValue, GenericValuesReadStrictlyAndKeepEverything) {
  // A number above the i64 range that still fits in an unsigned 64-bit value is kept. Writing the
  // value back gives nlohmann's compact dump exactly.
  const std::string text =
      R"({"b":[1,-2,2.5,"s",null,true,{"x":{}}],"a":{"k":18446744073709551615},"a2":[]})";
  const auto r = json::read<nlohmann::json>(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, nlohmann::json::parse(text));
  EXPECT_EQ(json::to_json(*r), nlohmann::json::parse(text).dump());

  const auto bad = json::read<nlohmann::json>("{\"a\":\n[1,2}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().ends_with(" at line 2 column 5")) << bad.error();
}

}  // namespace

// A value carried as JSON text inside a string, read with a nested json::read: the reader in
// progress must keep its own events.
namespace sample {
// A record whose list is carried as JSON text inside a string.
struct Embedded {
  std::vector<Item> items;
  bool operator==(const Embedded&) const = default;
};
}  // namespace sample

// A hand-written codec supplies read, write and value in place of a json_schema.
template <>
struct json::Codec<sample::Embedded> {
  static bool read(Reader& r, sample::Embedded& out) {
    // Takes exactly one event. Anything but a string is reported as an invalid type, naming what
    // was wanted.
    const detail::Event& e = r.next();
    if (e.kind != detail::Ev::string) return r.invalid_type(e, "embedded JSON text");
    // r.text(e) gives the string's content, and a separate json::read parses it while the outer
    // Reader is still mid-stream.
    auto inner = json::read<std::vector<sample::Item>>(r.text(e));
    // fail appends the outer event's position after the inner message, so the error carries two
    // positions.
    if (!inner) return r.fail("embedded: " + inner.error(), e);
    out.items = std::move(*inner);
    return true;
  }
  static void write(std::string& out, const sample::Embedded& v) {
    // The items' JSON text is written as a string value, so read can take it back.
    write_string(out, json::to_json(v.items));
  }
  // The JSON text converts to an nlohmann::json string, matching what write produces.
  static nlohmann::json value(const sample::Embedded& v) { return json::to_json(v.items); }
};

namespace {

TEST(JsonRecordRead, NestedReadsAndSyntaxCheck) {
  const auto r =
      json::read<std::vector<sample::Embedded>>(R"(["[{\"name\":\"a\"}]", "[[\"b\",2],[\"c\"]]"])");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].items, (std::vector<Item>{{"b", 2}, {"c", 0}}));

  const auto bad = json::read<std::vector<sample::Embedded>>(R"(["[]", "[{}]"])");
  ASSERT_FALSE(bad.has_value());
  // The inner column 3 is the } inside [{}]. The outer column 13 is the closing quote of the
  // second string.
  EXPECT_EQ(bad.error(), "embedded: missing field `name` at line 1 column 3 at line 1 column 13");

  EXPECT_EQ(json::check_syntax(R"({"a":[1,2,{"b":null}]})"), std::nullopt);
  const auto error = json::check_syntax("{\"a\":\n  tru}");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->ends_with(" at line 2 column 6")) << *error;
}

}  // namespace
