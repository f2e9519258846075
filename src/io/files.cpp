#include "io/files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace io {

namespace {

// Closes `fd` on every path out of a read.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0 when the open file is what `source` asks for, else the errno to report.
int check_kind(int fd, Source source, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (source == Source::kernel_table) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return errno;
    if (fs.f_type != PROC_SUPER_MAGIC) return EINVAL;
    return 0;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return EFBIG;
  return 0;
}

}  // namespace

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t limit,
                                          Source source) {
  int raw;
  while ((raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) < 0 &&
         errno == EINTR) {
  }
  if (raw < 0) return std::unexpected(errno);
  const Descriptor fd(raw);
  if (const int err = check_kind(fd.get(), source, limit); err != 0) return std::unexpected(err);

  std::string content;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      // The file may have grown since fstat.
      if (content.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(EFBIG);
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
}

std::expected<int, int> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  int fd;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)) <
             0 &&
         errno == EINTR) {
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

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, int> replace_file(const std::filesystem::path& path,
                                      const std::filesystem::path& temporary,
                                      std::string_view bytes, mode_t mode) {
  // A stale temporary file, or a link planted there, is removed (unlink never follows a link);
  // another one appearing between the unlink and the create makes the create fail, and it is
  // removed again.
  std::expected<int, int> fd = std::unexpected(EEXIST);
  for (int attempt = 0; attempt < 3 && !fd && fd.error() == EEXIST; ++attempt) {
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    fd = create_exclusive(temporary, mode);
  }
  if (!fd) return std::unexpected(fd.error());
  // From here the temporary file is this call's own: a failure removes it again.
  const auto fail = [&](int errnum) {
    ::unlink(temporary.c_str());
    return std::unexpected(errnum);
  };
  if (auto written = write_all_and_close(*fd, bytes); !written) return fail(written.error());
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace io
