#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The whole content of a file, or the errno of the failed open or read.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace platform
