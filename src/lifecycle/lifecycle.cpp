#include "lifecycle/lifecycle.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_io.hpp"
#include "text/text.hpp"

namespace lifecycle {

namespace {

using zt::error::ZtError;

nlohmann::ordered_json ordered(const LifecycleSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["startOnLogin"] = s.startOnLogin;
  out["startHidden"] = s.startHidden;
  out["showTray"] = s.showTray;
  return out;
}

}  // namespace

std::expected<LifecycleSettings, std::string> from_value(const nlohmann::json& value) {
  return json::read_value<LifecycleSettings>(value);
}

std::expected<LifecycleSettings, std::string> parse(std::string_view text) {
  return json::read<LifecycleSettings>(text);
}

std::string to_json(const LifecycleSettings& settings) {
  return json::to_json(settings);
}

std::string to_file_text(const LifecycleSettings& settings) {
  return ordered(settings).dump(2);
}

LifecycleSettings read_lifecycle(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return {};
  auto parsed = parse(*text);
  return parsed ? *parsed : LifecycleSettings{};
}

zt::error::Result<void> write_lifecycle(const std::filesystem::path& path,
                                        const LifecycleSettings& settings) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ZtError::platform_io(text::os_error_text(ec.value())));
  }
  const std::string text = to_file_text(settings);
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto written = platform::write_file(tmp, text); !written) {
    return std::unexpected(ZtError::platform_io(text::os_error_text(written.error())));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    return std::unexpected(ZtError::platform_io(text::os_error_text(errno)));
  }
  return {};
}

LifecycleSettings normalise(const LifecycleSettings& stored, const LifecycleSettings& requested) {
  LifecycleSettings result;
  result.startOnLogin = requested.startOnLogin;
  if (requested.startOnLogin && !stored.startOnLogin) {
    result.startHidden = true;
    result.showTray = true;
  } else {
    result.showTray = requested.showTray;
    result.startHidden = requested.startHidden && requested.showTray;
  }
  return result;
}

}  // namespace lifecycle
