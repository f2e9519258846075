/*
 * Parses JSON text into a flat tape of events by driving nlohmann's SAX parser with TapeBuilder,
 * one event per parser callback, where each container's begin event stores the index of its end
 * event and an array's begin also stores its element count. On failure a second parse, locate(),
 * reruns the text with a TrackingIterator and counts callbacks to turn an event number or syntax
 * error into a line and column. A tape can also be built from an nlohmann::json value, and each
 * thread lends one cached tape through TapeLease. Reader's skip and error helpers, read_generic,
 * check_syntax and find_lossy_part all walk these tapes, and the string writers escape text as
 * JSON.
 */
#include "json/record.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>

#include "text/text.hpp"

namespace json {

namespace detail {

namespace {

// " at line L column C" for `offset` bytes consumed from `text` (the column counts the bytes
// consumed on the last line).
std::string position_suffix(std::string_view text, std::uint32_t offset) {
  const std::string_view consumed = text.substr(0, std::min<std::size_t>(offset, text.size()));
  const std::size_t lines =
      static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  const std::size_t last_break = consumed.rfind('\n');
  const std::size_t column =
      last_break == std::string_view::npos ? consumed.size() : consumed.size() - last_break - 1;
  return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column);
}

// The parser's description without its "[json.exception.x.n] parse error at ..., column n: "
// prefix; our own position is appended instead.
std::string describe_parse_error(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    const std::size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

// Events keep an offset into tape.chars (in `extra`) and a length (in `bits`) rather than
// pointers, so the text stays valid while chars grows; the offset is held in 32 bits.
void store_text(Tape& tape, Event& e, std::string_view text) {
  e.extra = static_cast<std::uint32_t>(tape.chars.size());
  e.bits = text.size();
  tape.chars.append(text);
}

// A JSON number's text as a double, independent of the locale.
double parse_double(std::string_view raw) {
  // from_chars ignores the locale; if the text does not parse, v keeps its starting 0.
  double v = 0;
  std::from_chars(raw.data(), raw.data() + raw.size(), v);
  return v;
}

// Characters that can end a JSON number, used by Locator::number_end to tell whether the last byte
// of the text belongs to a number.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A character iterator that publishes how far the parser has read, so the SAX handler knows
// where each token ends.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** slot) : p_(p), slot_(slot) {}

  reference operator*() const { return *p_; }
  // Each advance writes the new position through the shared slot, so the Locator reads how far the
  // lexer has consumed; equality compares only the position.
  TrackingIterator& operator++() {
    ++p_;
    *slot_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  const char** slot_ = nullptr;
};

// The SAX types of nlohmann::json, for the two handlers below.
struct SaxTypes {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
};

// Records every parser event on the tape, one event per callback.
class TapeBuilder : public SaxTypes {
 public:
  explicit TapeBuilder(Tape& tape) : tape_(tape) {}

  bool null() {
    value(Ev::null);
    return true;
  }
  bool boolean(bool v) {
    value(Ev::boolean).flag = v;
    return true;
  }
  // The signed value is stored as its bit pattern and read back with a cast to std::int64_t in
  // describe and read_generic.
  bool number_integer(number_integer_t v) {
    value(Ev::integer).bits = static_cast<std::uint64_t>(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) {
    value(Ev::unsignedInteger).bits = v;
    return true;
  }
  // Keeps the literal's text, not the double, so find_lossy_part and invalid_value can see the
  // digits as written.
  bool number_float(number_float_t, const string_t& raw) {
    store(value(Ev::floating), raw);
    return true;
  }
  bool string(string_t& v) {
    store(value(Ev::string), v);
    return true;
  }
  bool binary(binary_t&) { return false; }  // never produced from JSON text
  // A key bypasses value(), so it never counts as an element of an open array.
  bool key(string_t& v) {
    tape_.events.push_back(Event{Ev::key, false, 0, 0});
    store(tape_.events.back(), v);
    return true;
  }
  bool start_object(std::size_t) {
    // The depth check comes before the begin event is pushed, so the refused container leaves no
    // event on the tape.
    if (too_deep()) return false;
    value(Ev::beginObject);
    open_.push_back(Open{static_cast<std::uint32_t>(tape_.events.size() - 1), 0, false});
    return true;
  }
  bool end_object() {
    close(Ev::endObject);
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    value(Ev::beginArray);
    open_.push_back(Open{static_cast<std::uint32_t>(tape_.events.size() - 1), 0, true});
    return true;
  }
  bool end_array() {
    close(Ev::endArray);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;  // described by the locating pass
  }

  // The number of the event that opened one container too many, if reading stopped there.
  std::optional<std::size_t> too_deep_at() const { return too_deep_at_; }

 private:
  // index is where the container's begin event sits on the tape; count tallies direct elements and
  // is written back only for arrays.
  struct Open {
    std::uint32_t index;
    std::uint64_t count;
    bool array;
  };

  void store(Event& e, std::string_view text) { store_text(tape_, e, text); }
  // Each value, a nested container's begin included, counts once for the innermost open array:
  // "[1,[2,3]]" gives the outer array 2 and the inner one 2.
  Event& value(Ev kind) {
    if (!open_.empty() && open_.back().array) ++open_.back().count;
    tape_.events.push_back(Event{kind, false, 0, 0});
    return tape_.events.back();
  }
  // Patches the begin event with the index of its end event, which Reader::skip uses to jump over
  // the whole container; objects keep bits at 0.
  void close(Ev kind) {
    const Open o = open_.back();
    open_.pop_back();
    tape_.events.push_back(Event{kind, false, 0, 0});
    Event& begin = tape_.events[o.index];
    begin.extra = static_cast<std::uint32_t>(tape_.events.size() - 1);
    if (o.array) begin.bits = o.count;
  }

  // With kMaxDepth containers open, opening another is refused; events.size() is the number the
  // begin event would have had, which is also the Locator callback number to stop at.
  bool too_deep() {
    if (open_.size() < kMaxDepth) return false;
    too_deep_at_ = tape_.events.size();
    return true;
  }

  Tape& tape_;
  std::vector<Open> open_;
  std::optional<std::size_t> too_deep_at_;
};

// The second, slower pass, run only to report a failure: parses the text again while tracking
// how far the parser has read, and stops at event number `target` (or at the syntax error).
class Locator : public SaxTypes {
 public:
  // read_to points at the slot the TrackingIterators update while this pass parses.
  Locator(std::string_view text, const char* const* read_to, std::size_t target)
      : text_(text), read_to_(read_to), target_(target) {}

  bool null() { return hit(false); }
  bool boolean(bool) { return hit(false); }
  bool number_integer(number_integer_t) { return hit(true); }
  bool number_unsigned(number_unsigned_t) { return hit(true); }
  bool number_float(number_float_t, const string_t&) { return hit(true); }
  bool string(string_t&) { return hit(false); }
  bool binary(binary_t&) { return false; }
  bool key(string_t&) { return hit(false); }
  bool start_object(std::size_t) { return hit(false); }
  bool end_object() { return hit(false); }
  bool start_array(std::size_t) { return hit(false); }
  bool end_array() { return hit(false); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    offset_ = token_end();
    syntax_error_ = describe_parse_error(ex.what());
    return false;
  }

  std::uint32_t offset() const { return offset_; }
  const std::string& syntax_error() const { return syntax_error_; }

 private:
  // Callbacks arrive in the same order TapeBuilder pushed events, so the count-th callback is tape
  // event number count; at the target it stops the parse by returning false.
  bool hit(bool number) {
    if (count_++ != target_) return true;
    offset_ = number ? number_end() : token_end();
    return false;
  }
  std::uint32_t token_end() const { return static_cast<std::uint32_t>(*read_to_ - text_.data()); }
  // The lexer reads one character past a number unless the text ends with it.
  std::uint32_t number_end() const {
    const std::uint32_t end = token_end();
    // Guards the subtraction below from wrapping when nothing was read.
    if (end == 0) return end;
    if (end == text_.size() && is_number_char(text_[end - 1])) return end;
    return end - 1;
  }

  std::string_view text_;
  const char* const* read_to_;
  std::size_t target_;
  std::size_t count_ = 0;
  std::uint32_t offset_ = 0;
  std::string syntax_error_;
};

// Runs the locating pass up to event `target` (none: to the syntax error).
Locator locate(std::string_view text, std::size_t target) {
  const char* read_to = text.data();
  Locator locator(text, &read_to, target);
  const TrackingIterator first(text.data(), &read_to);
  const TrackingIterator last(text.data() + text.size(), &read_to);
  nlohmann::json::sax_parse(first, last, &locator, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  return locator;
}

}  // namespace

namespace {

// Buffers larger than this are given back after a read instead of being kept for the next one.
constexpr std::size_t kKeptEvents = std::size_t{1} << 17;
// Beyond 2^17 events or 2 MiB of characters the cached tape is freed rather than kept.
constexpr std::size_t kKeptChars = std::size_t{1} << 21;

// One cache per thread; the flag marks it as lent so a second lease on the same thread does not
// reuse it.
thread_local Tape cached_tape;
thread_local bool cached_tape_lent = false;

}  // namespace

// A lease taken while the cached tape is already lent, as in a nested read, gets its own heap tape
// so the outer read's events are not overwritten.
TapeLease::TapeLease() {
  if (cached_tape_lent) {
    own_ = std::make_unique<Tape>();
    tape_ = own_.get();
    return;
  }
  cached_tape_lent = true;
  tape_ = &cached_tape;
}

// Only the cached tape is reset here; an owned tape goes with own_. Clearing keeps the capacity
// for the next read unless it grew beyond the kept limits.
TapeLease::~TapeLease() {
  if (own_) return;
  Tape& t = cached_tape;
  if (t.events.capacity() > kKeptEvents || t.chars.capacity() > kKeptChars) {
    t = Tape{};
  } else {
    t.events.clear();
    t.chars.clear();
    t.text = {};
    t.from_text = false;
  }
  cached_tape_lent = false;
}

// tape.text is a view of `text`, so position_of on this tape needs `text` to still be alive.
bool build_tape(std::string_view text, Tape& tape, std::string& error) {
  tape.text = text;
  tape.from_text = true;
  // The parser skips a byte-order mark silently; only white space may surround the value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    error = "byte-order mark before the value" + position_suffix(text, 0);
    return false;
  }
  TapeBuilder builder(tape);
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                nlohmann::json::input_format_t::json, /*strict=*/true,
                                /*ignore_comments=*/false)) {
    return true;
  }
  // A depth refusal is located at the refused begin event rather than at a syntax error.
  if (const auto at = builder.too_deep_at()) {
    error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels" +
            position_suffix(text, locate(text, *at).offset());
    return false;
  }
  // The maximum target is never reached, so this pass runs until the syntax error and reports its
  // description.
  const Locator at = locate(text, std::numeric_limits<std::size_t>::max());
  error = at.syntax_error() + position_suffix(text, at.offset());
  return false;
}

// Reparses the whole text on each call, so it belongs on error paths only; a tape whose from_text
// is false gives an empty suffix.
std::string position_of(const Tape& tape, std::size_t event) {
  if (!tape.from_text) return {};
  return position_suffix(tape.text, locate(tape.text, event).offset());
}

// Produces the same event layout as the text parser without recursion: floats are written as their
// dump() text, and null, discarded and binary values all become null events; this overload does
// not set tape.text or from_text.
void build_tape(const nlohmann::json& root, Tape& tape) {
  struct Frame {
    nlohmann::json::const_iterator it;
    nlohmann::json::const_iterator end;
    std::uint32_t begin;
    bool object;
  };
  std::vector<Frame> frames;
  auto emit = [&](const nlohmann::json& v) {
    Event e;
    switch (v.type()) {
      case nlohmann::json::value_t::boolean:
        e.kind = Ev::boolean;
        e.flag = v.get<bool>();
        break;
      case nlohmann::json::value_t::number_integer:
        e.kind = Ev::integer;
        e.bits = static_cast<std::uint64_t>(v.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        e.kind = Ev::unsignedInteger;
        e.bits = v.get<std::uint64_t>();
        break;
      case nlohmann::json::value_t::number_float:
        e.kind = Ev::floating;
        store_text(tape, e, v.dump());
        break;
      case nlohmann::json::value_t::string:
        e.kind = Ev::string;
        store_text(tape, e, v.get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::object:
        e.kind = Ev::beginObject;
        tape.events.push_back(e);
        frames.push_back(
            Frame{v.cbegin(), v.cend(), static_cast<std::uint32_t>(tape.events.size() - 1), true});
        return;
      case nlohmann::json::value_t::array:
        e.kind = Ev::beginArray;
        e.bits = v.size();
        tape.events.push_back(e);
        frames.push_back(
            Frame{v.cbegin(), v.cend(), static_cast<std::uint32_t>(tape.events.size() - 1), false});
        return;
      default:  // null, discarded, binary
        e.kind = Ev::null;
        break;
    }
    tape.events.push_back(e);
  };
  emit(root);
  while (!frames.empty()) {
    Frame& f = frames.back();
    // A container's children are done: its end event is pushed and its begin event patched to
    // point at it.
    if (f.it == f.end) {
      Event e;
      e.kind = f.object ? Ev::endObject : Ev::endArray;
      tape.events.push_back(e);
      tape.events[f.begin].extra = static_cast<std::uint32_t>(tape.events.size() - 1);
      frames.pop_back();
      continue;
    }
    const nlohmann::json& child = *f.it;
    if (f.object) {
      Event k;
      k.kind = Ev::key;
      store_text(tape, k, f.it.key());
      tape.events.push_back(k);
    }
    ++f.it;
    emit(child);  // may grow `frames`; `f` is not used afterwards
  }
}

// Rebuilds one complete value from the reader's next events into `out`; it always returns true.
bool read_generic(Reader& r, nlohmann::json& out) {
  // Iterative, so deeply nested input cannot exhaust the stack. Pointers on `open` stay valid:
  // only the innermost open container grows.
  std::vector<nlohmann::json*> open;
  std::string key;
  // Returns where the value landed so a container can be pushed on `open`; in an object a repeated
  // key overwrites the earlier value.
  auto place = [&](nlohmann::json&& v) -> nlohmann::json* {
    if (open.empty()) {
      out = std::move(v);
      return &out;
    }
    nlohmann::json& parent = *open.back();
    if (parent.is_array()) {
      parent.get_ref<nlohmann::json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<nlohmann::json::array_t&>().back();
    }
    nlohmann::json& slot = parent.get_ref<nlohmann::json::object_t&>()[std::move(key)];
    slot = std::move(v);
    return &slot;
  };
  // A scalar root leaves `open` empty, so the loop ends after that one event.
  do {
    const Event& e = r.next();
    switch (e.kind) {
      case Ev::null:
        place(nullptr);
        break;
      case Ev::boolean:
        place(e.flag);
        break;
      case Ev::integer:
        place(static_cast<std::int64_t>(e.bits));
        break;
      case Ev::unsignedInteger:
        place(e.bits);
        break;
      case Ev::floating:
        place(parse_double(r.text(e)));
        break;
      case Ev::string:
        place(std::string(r.text(e)));
        break;
      case Ev::key:
        key.assign(r.text(e));
        break;
      case Ev::beginObject:
        open.push_back(place(nlohmann::json::object()));
        break;
      case Ev::beginArray: {
        nlohmann::json* a = place(nlohmann::json::array());
        // The array's event count lets the element storage be reserved once.
        a->get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(e.bits));
        open.push_back(a);
        break;
      }
      case Ev::endObject:
      case Ev::endArray:
        open.pop_back();
        break;
    }
  } while (!open.empty());
  return true;
}

// "-12" is true, while "12.0", "1e3" and "-" are false; a digit-only literal parsed as floating
// exceeded the integer types, e.g. 18446744073709551616.
bool is_whole_number_text(std::string_view raw) {
  if (raw.starts_with('-')) raw.remove_prefix(1);
  return !raw.empty() &&
         std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail

// A scalar takes one event; for a container the position jumps to just past its end event.
void Reader::skip() {
  const detail::Event& e = next();
  if (e.kind == detail::Ev::beginObject || e.kind == detail::Ev::beginArray) {
    pos_ = static_cast<std::size_t>(e.extra) + 1;
  }
}

// The event's index is taken from its address, so `at` must be an event of this reader's tape.
bool Reader::fail(std::string message, const detail::Event& at) {
  error_ = std::move(message);
  error_ += detail::position_of(tape_, static_cast<std::size_t>(&at - tape_.events.data()));
  return false;
}

bool Reader::invalid_type(const detail::Event& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected), found);
}

// A floating event is shown by its raw text as an integer, e.g. "integer `18446744073709551616`".
bool Reader::invalid_value(const detail::Event& found, std::string_view expected) {
  std::string what = found.kind == detail::Ev::floating
                         ? "integer `" + std::string(text(found)) + "`"
                         : describe(found);
  return fail("invalid value: " + what + ", expected " + std::string(expected), found);
}

bool Reader::invalid_length(std::size_t count, std::string_view expected, const detail::Event& at) {
  return fail("invalid length " + std::to_string(count) + ", expected " + std::string(expected),
              at);
}

// Key and end events have no value name and are reported as "unexpected token".
std::string Reader::describe(const detail::Event& e) const {
  switch (e.kind) {
    case detail::Ev::null:
      return "null";
    case detail::Ev::boolean:
      return e.flag ? "boolean `true`" : "boolean `false`";
    case detail::Ev::integer:
      return "integer `" + std::to_string(static_cast<std::int64_t>(e.bits)) + "`";
    case detail::Ev::unsignedInteger:
      return "integer `" + std::to_string(e.bits) + "`";
    case detail::Ev::floating:
      return "floating point `" + std::string(text(e)) + "`";
    case detail::Ev::string:
      return "string \"" + std::string(text(e)) + "\"";
    case detail::Ev::beginObject:
      return "map";
    case detail::Ev::beginArray:
      return "sequence";
    default:
      return "unexpected token";
  }
}

namespace {

// Appends `text` as a JSON string (see write_string). With `stop_at_invalid`, returns false at the
// first invalid UTF-8 sequence, leaving what it appended so far.
bool append_string(std::string& out, std::string_view text, bool stop_at_invalid) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Runs of printable ASCII other than quote and backslash are appended in one piece.
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
      }
      ++p;
      continue;
    }
    // A multi-byte UTF-8 sequence: copy it when well formed, else one U+FFFD for the lead byte.
    const ::text::Utf8Step step =
        ::text::utf8_step({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)});
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(p), step.length);
      p += step.length;
    } else {
      if (stop_at_invalid) return false;
      // The replacement character's UTF-8 bytes stand in for the bad lead byte only; scanning
      // resumes at the next byte.
      out += "\xEF\xBF\xBD";
      ++p;
    }
  }
  out += '"';
  return true;
}

}  // namespace

// Invalid UTF-8 never fails here; each bad lead byte becomes one U+FFFD.
void write_string(std::string& out, std::string_view text) {
  append_string(out, text, false);
}

// Valid UTF-8 is escaped the same way by both writers; nlohmann replaces an invalid run as a whole
// and looks at its last byte again, so for such a text its own dump is used.
void write_value_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  if (append_string(out, text, true)) return;
  // Drops the partial string appended before the invalid sequence.
  out.resize(start);
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// nullopt means the text parsed; otherwise the message carries the line and column.
std::optional<std::string> check_syntax(std::string_view text) {
  detail::TapeLease lease;
  std::string error;
  if (detail::build_tape(text, *lease, error)) return std::nullopt;
  return error;
}

// Looks for the first part that would lose data when read: a key repeated within one object, or a
// digit-only number the parser had to store as floating point; syntax errors come back as the
// error.
std::expected<std::optional<LossyPart>, std::string> find_lossy_part(std::string_view text) {
  using detail::Ev;
  detail::TapeLease lease;
  const detail::Tape& tape = *lease;
  std::string error;
  if (!detail::build_tape(text, *lease, error)) return std::unexpected(std::move(error));
  struct Open {
    bool object;
    std::set<std::string_view> keys;
  };
  std::vector<Open> open;
  std::string_view last_key;
  for (std::size_t i = 0; i < tape.events.size(); ++i) {
    const detail::Event& e = tape.events[i];
    const auto raw = [&] {
      return std::string_view(tape.chars).substr(e.extra, static_cast<std::size_t>(e.bits));
    };
    switch (e.kind) {
      case Ev::beginObject:
      case Ev::beginArray:
        open.push_back(Open{e.kind == Ev::beginObject, {}});
        break;
      case Ev::endObject:
      case Ev::endArray:
        open.pop_back();
        break;
      case Ev::key:
        last_key = raw();
        // Each open object has its own key set, so the same key in sibling objects is not a
        // duplicate; the views point into tape.chars, which does not change during the scan.
        if (!open.back().keys.insert(last_key).second) {
          return LossyPart{LossyPart::What::duplicate_key,
                           std::string(last_key),
                           {},
                           detail::position_of(tape, i)};
        }
        break;
      case Ev::floating:
        if (detail::is_whole_number_text(raw())) {
          // The key is named only when the number sits directly in an object; inside an array the
          // name is empty.
          const bool member = !open.empty() && open.back().object;
          return LossyPart{LossyPart::What::wide_integer,
                           member ? std::string(last_key) : std::string(), std::string(raw()),
                           detail::position_of(tape, i)};
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace json
