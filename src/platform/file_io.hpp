#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The whole content of a file, or the errno of the failed open or read.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Opens `path` write-only and close-on-exec, with `flags` added (O_CREAT, O_TRUNC, O_EXCL...) and
// `mode` for a file it creates; an interrupted open is retried. The descriptor, or the errno.
std::expected<int, int> open_for_writing(const std::filesystem::path& path, int flags, mode_t mode);

// Writes all of `bytes` to `fd` and closes it, also when a write fails; the errno of the failed
// write or close. An interrupted close counts as closed.
std::expected<void, int> write_all_and_close(int fd, std::string_view bytes);

// Creates or truncates `path` (mode 0666 before the umask) and writes `bytes` to it.
std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
