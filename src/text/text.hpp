// Small text helpers every layer shares: UTF-8 checks and repair, Unicode white space, hex digits
// and the form operating-system errors are reported in. Standard library only.
//
// "White space" here is the Unicode White_Space property (line ends included); the helpers that
// look for it expect UTF-8 and never treat an ill-formed byte as white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// One UTF-8 sequence at the start of a text.
struct Utf8Step {
  // Bytes of the sequence when it is well formed; otherwise the length of its maximal ill-formed
  // subpart (at least 1), the unit one U+FFFD replaces.
  std::size_t length;
  bool valid;
};

// The sequence that starts `s` (not empty), following the well-formed byte sequences of the
// Unicode standard: no overlong forms, no surrogates, nothing above U+10FFFF.
constexpr Utf8Step utf8_step(std::string_view s) noexcept {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false};
  }
  return {need + 1, true};
}

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8 with every maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Byte length of the white-space character that starts at `s[i]`, or 0 when there is none
// (also when `i` is past the end).
std::size_t whitespace_at(std::string_view s, std::size_t i);

// Byte length of the white-space character that ends just before `s[end]`, or 0.
std::size_t whitespace_before(std::string_view s, std::size_t end);

// `s` without white space at either end.
std::string_view trim_whitespace(std::string_view s);

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when every character of `s` is a hex digit (also when `s` is empty).
constexpr bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// True when every character of `s` is printable ASCII other than the space (also when `s` is
// empty): the only form in which an access token is sent as a header value.
constexpr bool is_token_text(std::string_view s) {
  for (char c : s) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// "<description> (os error <errnum>)", the form every operating-system failure is reported in.
std::string os_error_text(int errnum);

}  // namespace text
