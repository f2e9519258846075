#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace platform::linux {

// The Linux host: the ZeroTier One service's files under its data directory, systemd for its
// state, polkit's pkexec for the privileged steps, and XDG locations under the home directory.
// Immutable after construction; every operation may run on any thread.
class LinuxPlatform final : public Platform {
 public:
  // The programs this object starts. The defaults are those of the real host; tests point them at
  // stand-ins.
  struct Programs {
    // The elevation program; its refusal exit codes are 126 and 127.
    std::string pkexec = "/usr/bin/pkexec";
    // systemctl for the unelevated state queries, looked up through the search path when it holds
    // no slash.
    std::string systemctl = "systemctl";
  };

  // The service's data directory on a real host.
  static constexpr std::string_view kZtDataDir = "/var/lib/zerotier-one";

  // The fixed data directory and the user's home directory: "HOME" when set and not empty, else
  // the password database entry of the real user id when its directory is not empty, else "/".
  static LinuxPlatform system();
  // The same home directory with another data directory and other programs (the test build of
  // the whole program points them at a scratch directory and a stand-in elevation program).
  static LinuxPlatform system(std::filesystem::path zt_data_dir, Programs programs);

  LinuxPlatform(std::filesystem::path zt_data_dir, std::filesystem::path home);
  LinuxPlatform(std::filesystem::path zt_data_dir, std::filesystem::path home, Programs programs);

  const std::filesystem::path& home() const { return home_; }

  std::filesystem::path zt_data_dir() const override;
  std::optional<std::uint32_t> zt_service_uid() const override;
  std::filesystem::path user_token_path() const override;
  std::optional<std::string> discover_token() const override;
  std::uint16_t discover_port() const override;
  bool zerotier_installed() const override;
  std::pair<bool, bool> service_info() const override;
  zt::error::Result<void> service_ctl(ServiceAction action) const override;
  zt::error::Result<std::string> bootstrap_token() const override;
  std::filesystem::path local_conf_path() const override;
  zt::error::Result<std::optional<std::string>> read_local_conf() const override;
  zt::error::Result<void> write_local_conf_and_restart(std::string_view contents) const override;
  std::filesystem::path config_dir() const override;
  bool autostart_enabled() const override;
  zt::error::Result<void> set_autostart(bool enabled) const override;

  // The elevated command lines; they only build values.
  ServiceCommand service_ctl_cmd(ServiceAction action) const;
  ServiceCommand bootstrap_cmd() const;
  ServiceCommand local_conf_write_cmd() const;

  // The shell script run elevated by local_conf_write_cmd: "$1" is the path of "local.conf", the
  // new contents arrive on standard input. The data directory may belong to another account, which
  // can put anything at any name in it at any moment, so nothing is written, created or moved
  // outside it:
  // - what is at "local.conf" is looked at once (stat without following a link): only a regular
  //   file passes on its permission bits (through the umask; 0644 without one) and its owner;
  // - the new file is created by the one open that writes it: under a random name, exclusively and
  //   without following a link (dd conv=excl oflag=nofollow);
  // - after that, nothing is changed through a name but the owner, without following a link
  //   (chown -h), and the rename over "local.conf" itself (mv -T: whatever is there, a link to a
  //   directory included, is replaced, never moved into).
  // Execute and set-id bits are not carried over.
  static constexpr std::string_view kLocalConfScript =
      "umask 022; owner=; if m=$(stat -c '%f %u:%g' -- \"$1\" 2>/dev/null); then "
      "set -- \"$1\" $m; if [ $((0x$2 & 0170000)) -eq $((0100000)) ]; then "
      "umask \"$(printf %o $((0777 & ~0x$2)))\"; owner=$3; fi; set -- \"$1\"; fi; "
      "tmp=$(mktemp -u -- \"$1.quellmar.XXXXXXXXXX\") && "
      "dd of=\"$tmp\" conv=excl oflag=nofollow bs=65536 status=none && "
      "{ [ -z \"$owner\" ] || chown -h -- \"$owner\" \"$tmp\"; } && "
      "mv -T -f -- \"$tmp\" \"$1\" && systemctl restart zerotier-one";

  // home / ".config" / "autostart" / "quellmar.desktop".
  std::filesystem::path autostart_desktop_path() const;
  // The autostart entry's text, with the command worked out now.
  static std::string desktop_entry_contents();
  // The entry's text for a given command value (written as one Exec argument; a value holding "%"
  // as the argument of "/bin/sh -c 'exec \"$0\"'", since readers look for the program under the
  // unexpanded value).
  static std::string desktop_entry_contents(std::string_view command);
  // The command the entry starts: "APPIMAGE" when set, non-empty and valid UTF-8, else the running
  // executable, else "quellmar".
  static std::string autostart_command();
  // The same choice from given inputs: the value of "APPIMAGE" (if set) and the executable's path
  // as raw bytes (if known).
  static std::string autostart_command(std::optional<std::string_view> appimage,
                                       std::optional<std::string_view> executable);
  // One Exec argument written by the Desktop Entry rules: quoted when it holds a reserved
  // character, with the string-value escapes applied and "%" doubled.
  static std::string exec_argument(std::string_view value);

 private:
  std::filesystem::path zt_data_dir_;
  std::filesystem::path home_;
  Programs programs_;
};

}  // namespace platform::linux
