/*
 * UTF-8 checking and repair, Unicode white-space lookup at either end of a text, trimming, and the
 * operating-system error text. Checking and repair walk the text one sequence at a time with
 * utf8_step; the white-space helpers decode one well-formed sequence with code_point, so an
 * ill-formed byte never counts as white space.
 */
#include "text/text.hpp"

#include <system_error>

namespace text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `len` bytes at the start of `s`.
char32_t code_point(std::string_view s, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return b0;
  // The lead byte keeps its low 7 - len bits: for C2 85, len 2 masks with 0x1F to give 0x02, and
  // (0x02 << 6) | 0x05 gives U+0085.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // ASCII bytes skip utf8_step, which would answer {1, true} for them anyway.
    if (static_cast<unsigned char>(bytes[0]) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const Utf8Step step = utf8_step(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      // One U+FFFD per maximal ill-formed subpart: for E0 80 the 80 is below E0's second-byte
      // minimum A0, so E0 and 80 each become one U+FFFD.
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::size_t whitespace_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const std::string_view rest = s.substr(i);
  const Utf8Step step = utf8_step(rest);
  if (!step.valid) return 0;
  return is_white_space(code_point(rest, step.length)) ? step.length : 0;
}

std::size_t whitespace_before(std::string_view s, std::size_t end) {
  // A white-space character is at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // Tries each length a white-space character ending at `end` could have; for a trailing E3 80
    // 80 (U+3000), lengths 1 and 2 start on continuation bytes and fail, and length 3 matches.
    if (whitespace_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trim_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (const std::size_t n = whitespace_at(s, begin)) begin += n;
  std::size_t end = s.size();
  // Stops at `begin`, so an all-white text trims to empty.
  while (end > begin) {
    const std::size_t n = whitespace_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace text
