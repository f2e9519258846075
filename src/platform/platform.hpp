#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.hpp"
#include "zt/error/zt_error.hpp"

namespace platform {

// What service_ctl does to the ZeroTier One service.
enum class ServiceAction { start, stop, restart };

// "start", "stop" or "restart".
std::string_view command_word(ServiceAction action);

// Reads the whole file as UTF-8 text and removes white space at both ends. A missing, unreadable
// or ill-formed file, or one holding only white space, gives none.
std::optional<std::string> read_trimmed(const std::filesystem::path& path);

// The program's only way to the host: the service's files, its state and control, the elevated
// token copy and "local.conf" rewrite, the per-user configuration directory and the autostart
// entry. Every operation is synchronous, takes no lock and reads the host afresh.
class Platform {
 public:
  virtual ~Platform() = default;

  // The service's data directory.
  virtual std::filesystem::path zt_data_dir() const = 0;
  // The owner of the data directory (symbolic links followed); none when it cannot be read.
  virtual std::optional<std::uint32_t> zt_service_uid() const = 0;
  // The user's copy of the access token.
  virtual std::filesystem::path user_token_path() const = 0;
  // The user's copy of the access token, else the service's own file; none when neither holds one.
  virtual std::optional<std::string> discover_token() const = 0;
  // The service's API port from its port file; 9993 when the file is missing or malformed.
  virtual std::uint16_t discover_port() const = 0;
  // True when the data directory exists or systemd knows the unit.
  virtual bool zerotier_installed() const = 0;
  // (installed, active).
  virtual std::pair<bool, bool> service_info() const = 0;
  // Starts, stops or restarts the service through the elevation prompt.
  virtual zt::error::Result<void> service_ctl(ServiceAction action) const = 0;
  // Reads the service's access token through the elevation prompt and stores the user's copy.
  virtual zt::error::Result<std::string> bootstrap_token() const = 0;
  // The service's "local.conf".
  virtual std::filesystem::path local_conf_path() const = 0;
  // The text of "local.conf", untrimmed; none when the file does not exist.
  virtual zt::error::Result<std::optional<std::string>> read_local_conf() const = 0;
  // Replaces "local.conf" with `contents` and restarts the service, through the elevation prompt.
  virtual zt::error::Result<void> write_local_conf_and_restart(std::string_view contents) const = 0;
  // The parent of the program's per-user directory ("~/.config").
  virtual std::filesystem::path config_dir() const = 0;
  // True when the autostart entry exists.
  virtual bool autostart_enabled() const = 0;
  // Writes (true) or removes (false) the autostart entry.
  virtual zt::error::Result<void> set_autostart(bool enabled) const = 0;
};

}  // namespace platform
