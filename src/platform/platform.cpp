#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file_io.hpp"
#include "platform/text.hpp"

namespace platform {

std::string_view command_word(ServiceAction action) {
  switch (action) {
    case ServiceAction::start:
      return "start";
    case ServiceAction::stop:
      return "stop";
    case ServiceAction::restart:
      return "restart";
  }
  return "restart";
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(errno);
  std::string content;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int saved = errno;
      ::close(fd);
      return std::unexpected(saved);
    }
  }
  ::close(fd);
  return content;
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace platform
