#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file_io.hpp"
#include "text/text.hpp"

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

std::expected<int, int> open_for_writing(const std::filesystem::path& path, int flags,
                                         mode_t mode) {
  int fd;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> write_all_and_close(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return std::unexpected(saved);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto fd = open_for_writing(path, O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(fd.error());
  return write_all_and_close(*fd, bytes);
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  const std::string_view trimmed = text::trim_whitespace(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace platform
