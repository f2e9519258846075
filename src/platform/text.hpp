#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every ill-formed sequence with U+FFFD (one replacement per
// maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property, line ends included) from both ends of
// well-formed UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// "<description> (os error <errnum>)", the form every operating-system failure is reported in.
std::string os_error_text(int errnum);

}  // namespace platform
