/*
 * Checks and repairs UTF-8 and finds Unicode white space, byte by byte and without allocating
 * except in utf8_lossy. sequence_at is the one place that decides what a well-formed sequence is,
 * and every public function goes through it, so they all agree on where a character starts and
 * ends. decode turns a sequence already accepted by sequence_at into a code point, which is then
 * tested for white space.
 */
#include "zt/client/text.hpp"

#include <cstdint>

namespace zt::client::text {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0. When it is ill-formed, `*bad` receives
// the length of its maximal subpart (at least 1), the unit that one U+FFFD replaces.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Each lead byte fixes how many continuation bytes follow and the range of the first one; the
  // narrowed ranges after E0, ED, F0 and F4 reject overlong forms, surrogates and code points
  // above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the input is ill-formed; for "\xE2\x82" at the end, k
    // reaches 2, so both bytes become one U+FFFD.
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Exactly the code points of Unicode's White_Space property; the largest, U+3000, takes three
// bytes, which space_before relies on.
bool is_space_code(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::uint32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  std::uint32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII skips the call to sequence_at.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence_at(s, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  // Valid input is copied whole, without the per-sequence scan.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_at(s, i, &bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips the maximal subpart, so "a\xE0\x80b" gives "a", two U+FFFD and "b": 0x80 is below
      // E0's lower bound 0xA0, so E0 alone is one unit, and the stray 0x80 is another.
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::size_t space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t bad = 0;
  const std::size_t len = sequence_at(s, i, &bad);
  if (len == 0) return 0;
  return is_space_code(decode(s, i, len)) ? len : 0;
}

std::size_t space_before(std::string_view s, std::size_t end) {
  // A white-space character is at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // A match needs a whole white-space character ending exactly at `end`, so a continuation byte
    // or a longer non-space sequence never counts.
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (std::size_t n = space_at(s, begin)) begin += n;
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zt::client::text
