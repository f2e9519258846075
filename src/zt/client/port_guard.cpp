#include "zt/client/port_guard.hpp"

#include <array>

#include "io/files.hpp"
#include "text/text.hpp"

namespace zt::client {
namespace {

// Unsigned number in `base` with an optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, unsigned base, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > max) return std::nullopt;
  }
  return value;
}

// One 8-digit hexadecimal word of an address; none when a character is not a hex digit.
std::optional<std::uint32_t> hex_word(std::string_view s) {
  std::uint32_t w = 0;
  for (char c : s) {
    if (!text::is_hex_digit(c)) return std::nullopt;
    const unsigned d =
        c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    w = (w << 4) | d;
  }
  return w;
}

bool relevant_v4(std::uint32_t w) {
  return w == 0 || (w & 0xFFu) == 127;
}

bool relevant_v6(std::string_view addr) {
  std::array<std::uint8_t, 16> b{};
  for (std::size_t g = 0; g < 4; ++g) {
    const auto w = hex_word(addr.substr(g * 8, 8));
    if (!w) return false;
    for (std::size_t k = 0; k < 4; ++k) b[g * 4 + k] = static_cast<std::uint8_t>(*w >> (8 * k));
  }
  for (std::size_t i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  const bool v4_tail_zero = b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0;
  if (b[10] == 0 && b[11] == 0) {
    // :: or ::1
    return b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1);
  }
  if (b[10] == 0xFF && b[11] == 0xFF) return v4_tail_zero || b[12] == 127;
  return false;
}

// Length of the white space at s[i] (ASCII fast path; the tables are ASCII in practice).
std::size_t space_len(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  return text::whitespace_at(s, i);
}

// Checks one line (without its line break). Returns the owner when it is an untrusted listener.
std::optional<std::uint32_t> check_line(std::string_view line, std::uint16_t port,
                                        std::optional<std::uint32_t> service_uid) {
  std::string_view local;
  std::string_view state;
  std::string_view owner;
  std::size_t field = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && field < 8) {
    while (i < n) {
      const std::size_t sp = space_len(line, i);
      if (sp == 0) break;
      i += sp;
    }
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && space_len(line, i) == 0) ++i;
    const std::string_view f = line.substr(start, i - start);
    if (field == 1) {
      local = f;
    } else if (field == 3) {
      state = f;
    } else if (field == 7) {
      owner = f;
    }
    ++field;
  }
  if (field < 8) return std::nullopt;
  if (state != "0A") return std::nullopt;

  const std::size_t colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view addr = local.substr(0, colon);
  const std::string_view port_text = local.substr(colon + 1);
  if (port_text.empty()) return std::nullopt;
  const auto p = parse_unsigned(port_text, 16, 0xFFFF);
  if (!p || *p != port) return std::nullopt;

  if (addr.size() == 8) {
    const auto w = hex_word(addr);
    if (!w || !relevant_v4(*w)) return std::nullopt;
  } else if (addr.size() == 32) {
    if (!relevant_v6(addr)) return std::nullopt;
  } else {
    return std::nullopt;
  }

  const auto uid = parse_unsigned(owner, 10, 0xFFFFFFFFu);
  const std::uint32_t who = uid ? static_cast<std::uint32_t>(*uid) : kUnknownOwner;
  if (who == 0 || (service_uid && who == *service_uid)) return std::nullopt;
  return who;
}

}  // namespace

std::uint16_t api_port_of(std::string_view base_url) {
  const std::size_t colon = base_url.rfind(':');
  std::string_view tail = colon == std::string_view::npos ? base_url : base_url.substr(colon + 1);
  while (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);
  const auto p = parse_unsigned(tail, 10, 0xFFFF);
  return p ? static_cast<std::uint16_t>(*p) : kDefaultApiPort;
}

std::optional<std::uint32_t> untrusted_listener(std::string_view table, std::uint16_t port,
                                                std::optional<std::uint32_t> service_uid) {
  std::size_t pos = table.find('\n');  // the header line
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto who = check_line(line, port, service_uid)) return who;
    pos = end + 1;
  }
  return std::nullopt;
}

std::string read_socket_table(const char* path) {
  auto table = io::read_file(path, io::kKernelTableLimit, io::Source::kernel_table);
  if (!table || !text::is_valid_utf8(*table)) return {};
  return std::move(*table);
}

}  // namespace zt::client
