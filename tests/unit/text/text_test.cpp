#include "text/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

constexpr const char* kBad = "\uFFFD";

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string lossy;  // what utf8_lossy gives; equal to `bytes` exactly when they are valid
};

// One table for both checks: a sequence is valid exactly when repairing it changes nothing.
TEST(Utf8, ValidityAndRepairAgree) {
  const std::string r = kBad;
  const Utf8Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "ok", "ok"},
      {"two, three and four bytes", "\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
      {"highest code point", "\U0010FFFF", "\U0010FFFF"},
      {"lone invalid byte",
       "a\xff"
       "b",
       "a" + r + "b"},
      {"stray continuation byte", "x\x80", "x" + r},
      // A truncated sequence is one replacement, whatever its length.
      {"truncated three-byte sequence",
       "\xe2\x82"
       "x\x80",
       r + "x" + r},
      {"truncated four-byte sequence at the end", "a\xf0\x9f\x98", "a" + r},
      // An ill-formed second byte ends the subpart at the lead byte: the rest is replaced apart.
      {"overlong two-byte form",
       "\xc0\xaf"
       "x",
       r + r + "x"},
      {"overlong three-byte form", "\xe0\x80\xaf", r + r + r},
      {"encoded surrogate", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"lead byte F5", "\xf5\x80", r + r},
      {"bad third byte",
       "\xe2\x82"
       "\xc3\xa9",
       r + "\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.name;
    EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.name;
  }
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TrimWhitespace, UnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"nothing to trim", "abc", "abc"},
      {"ASCII blanks and line ends", " \t\r\n\v\fabc def\n\n", "abc def"},
      {"two- and three-byte white space", "\u00a0\u3000abc\u2003\u2028\u0085", "abc"},
      {"every other white-space character", "\u1680\u2000\u200a\u2029\u202f\u205fx\u2009", "x"},
      {"inner white space kept", "a \u00a0 b", "a \u00a0 b"},
      {"only white space", " \n\t\u00a0 ", ""},
      {"empty", "", ""},
      // Look-alikes that are not white space.
      {"zero-width space and BOM", "\u200bx\ufeff", "\u200bx\ufeff"},
      {"non-ASCII letters", "\u00e9t\u00e9\n", "\u00e9t\u00e9"},
      {"four-byte character at the end", "x\U0001F600 ", "x\U0001F600"},
      // Ill-formed bytes are never white space, and a continuation byte that happens to match
      // the tail of a white-space character is not one either.
      {"invalid byte at the start", "\xff x ", "\xff x"},
      {"stray tail of U+2028", "x\x80\xa8", "x\x80\xa8"},
      {"truncated NBSP", " x\xc2", "x\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_whitespace(c.in), c.out) << c.name;
}

TEST(WhitespaceAt, LengthOfTheCharacterAtOrBeforeAPosition) {
  const std::string s = "a\u00a0\u3000 b";  // a, NBSP (2 bytes), ideographic space (3), blank, b
  EXPECT_EQ(text::whitespace_at(s, 0), 0u);
  EXPECT_EQ(text::whitespace_at(s, 1), 2u);
  EXPECT_EQ(text::whitespace_at(s, 2), 0u) << "inside a character";
  EXPECT_EQ(text::whitespace_at(s, 3), 3u);
  EXPECT_EQ(text::whitespace_at(s, 6), 1u);
  EXPECT_EQ(text::whitespace_at(s, s.size()), 0u) << "past the end";

  EXPECT_EQ(text::whitespace_before(s, 0), 0u);
  EXPECT_EQ(text::whitespace_before(s, 1), 0u);
  EXPECT_EQ(text::whitespace_before(s, 3), 2u);
  EXPECT_EQ(text::whitespace_before(s, 6), 3u);
  EXPECT_EQ(text::whitespace_before(s, 7), 1u);
  EXPECT_EQ(text::whitespace_before(s, 4), 0u) << "inside a character";
}

TEST(Hex, DigitsOfEitherCase) {
  EXPECT_TRUE(text::all_hex("0123456789abcdefABCDEF"));
  EXPECT_TRUE(text::all_hex(""));
  for (const char* s : {"g", "0x1", " a", "a ", "-1", "\xc3\xa9"})
    EXPECT_FALSE(text::all_hex(s)) << s;
  static_assert(text::is_hex_digit('f') && !text::is_hex_digit('G'));
}

TEST(OsErrorText, AppendsTheErrorNumber) {
  EXPECT_EQ(text::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(text::os_error_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
