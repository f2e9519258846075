// The program's one way to read and write its files: bounded reads of regular files that never
// block on a special file, and replacement through a temporary sibling that is created
// exclusively and never through a link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace io {

// Size limits per kind of file.
inline constexpr std::size_t kSmallFileLimit = std::size_t{4} << 10;     // token, port file
inline constexpr std::size_t kSettingsFileLimit = std::size_t{4} << 20;  // settings, local.conf
inline constexpr std::size_t kKernelTableLimit = std::size_t{64} << 20;  // /proc/net/tcp*

// What a read accepts: an ordinary file (its size known before reading), or a table the kernel
// generates under /proc (a regular file of size 0 that is read to its end).
enum class Source { file, kernel_table };

// The whole content of `path` (links followed), or the errno of what failed: the open or read,
// EISDIR for a directory, EINVAL for any other file that is not `source`, EFBIG for content beyond
// `limit` bytes. Opened without blocking, so a FIFO or a device is refused, never waited on.
std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t limit,
                                          Source source = Source::file);

// Creates `path` write-only and close-on-exec with `mode` (reduced by the umask), failing with
// EEXIST when anything, a link included, is already there. The descriptor, or the errno.
std::expected<int, int> create_exclusive(const std::filesystem::path& path, mode_t mode);

// Writes all of `bytes` to `fd` and closes it, also when a write fails; the errno of the failed
// write or close. An interrupted close counts as closed.
std::expected<void, int> write_all_and_close(int fd, std::string_view bytes);

// `path` with ".tmp" appended: where replace_file stages the new content.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Replaces `path` with `bytes` in one rename: a stale file or link at `temporary` is removed, the
// temporary file is created exclusively (never through a link) with `mode`, filled and renamed
// over `path`. A reader sees the old or the new complete file, never a part. A failed write or
// rename removes the temporary file again. The errno of what failed.
std::expected<void, int> replace_file(const std::filesystem::path& path,
                                      const std::filesystem::path& temporary,
                                      std::string_view bytes, mode_t mode = 0666);

inline std::expected<void, int> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes, mode_t mode = 0666) {
  return replace_file(path, temporary_sibling(path), bytes, mode);
}

}  // namespace io
