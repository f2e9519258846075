// Small UTF-8 helpers shared by the client and the listener check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt::client::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Byte length of the Unicode white-space character that starts at `s[i]`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i);

// Byte length of the Unicode white-space character that ends just before `s[end]`, or 0.
std::size_t space_before(std::string_view s, std::size_t end);

// `s` without Unicode white space at either end.
std::string_view trim_space(std::string_view s);

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace zt::client::text
