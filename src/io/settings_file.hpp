// The per-user settings files (one JSON record each): read leniently, written whole.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "io/files.hpp"
#include "json/record.hpp"
#include "text/text.hpp"
#include "zt/error/zt_error.hpp"

namespace io {

// The record in `text`, or none when it is not UTF-8 or not a T by the record's reading rules.
template <class T>
std::optional<T> settings_from_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::read<T>(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The record stored at `path`; the record's defaults when the file is missing, unreadable, not a
// regular file, larger than kSettingsFileLimit or not a valid T. Never fails, never blocks.
template <class T>
T read_settings(const std::filesystem::path& path) {
  const auto text = read_file(path, kSettingsFileLimit);
  if (!text) return T{};
  return settings_from_text<T>(*text).value_or(T{});
}

// Writes `value` pretty-printed (json::to_pretty_json) over `path` through the temporary sibling
// named like `path` with its extension replaced by "json.tmp", creating missing parent directories
// first. Every failure is platformIo with the system's error text; a failed write leaves no
// temporary file behind.
template <class T>
zt::error::Result<void> write_settings(const std::filesystem::path& path, const T& value) {
  auto failed = [](int errnum) {
    return std::unexpected(zt::error::ZtError::platform_io(text::os_error_text(errnum)));
  };
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return failed(ec.value());
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  if (auto written = replace_file(path, temporary, json::to_pretty_json(value)); !written)
    return failed(written.error());
  return {};
}

}  // namespace io
