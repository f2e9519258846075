/*
 * Implements Platform for a Linux host. It reads the service's files under the data directory
 * directly and sends privileged steps through run_elevated with pkexec. Unelevated state queries
 * start systemctl through run_process and only look at whether it exits with zero. Token lookup
 * tries the user's copy before the service's file, and bootstrap_token reads the service's file
 * elevated and then replaces the user's copy. The object holds only paths and program names fixed
 * at construction.
 */
#include "platform/linux_platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "io/files.hpp"
#include "platform/elevation.hpp"
#include "text/text.hpp"

namespace platform::linux {

using zt::error::ZtError;
namespace {

constexpr std::uint16_t kDefaultPort = 9993;

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  // sysconf may give -1 when there is no known bound, hence 16384. On ERANGE the buffer doubles,
  // six times from 16384 to 1048576, and then stops. A last ERANGE falls through to "/".
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return "/";
}

// Parses the port file's text: an optional "+", then one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // The bound is checked after each digit, so value never overflows. "65536" fails on its last
    // digit, "-1" fails the digit test, and "09993" still gives 9993.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// A failure to start or wait, a signal and a non-zero status all count as false.
bool exits_zero(const ServiceCommand& command, const SpawnOptions& options) {
  const ProcessOutcome outcome = run_process(command, options);
  return outcome && outcome->exited_with(0);
}

// A file's token, when it holds one that can be sent: anything but printable ASCII without
// spaces (line breaks would become headers of their own) counts as no token.
std::optional<std::string> read_token(const std::filesystem::path& path) {
  // read_trimmed already turns missing, empty and non-UTF-8 files into none; this adds only the
  // token-character check.
  auto token = read_trimmed(path);
  if (token && !text::is_token_text(*token)) return std::nullopt;
  return token;
}

}  // namespace

LinuxPlatform LinuxPlatform::system() {
  return system(std::filesystem::path(kZtDataDir), Programs{});
}

LinuxPlatform LinuxPlatform::system(std::filesystem::path zt_data_dir, Programs programs) {
  return LinuxPlatform(std::move(zt_data_dir), home_directory(), std::move(programs));
}

LinuxPlatform::LinuxPlatform(std::filesystem::path zt_data_dir, std::filesystem::path home)
    : LinuxPlatform(std::move(zt_data_dir), std::move(home), Programs{}) {}

LinuxPlatform::LinuxPlatform(std::filesystem::path zt_data_dir, std::filesystem::path home,
                             Programs programs)
    : zt_data_dir_(std::move(zt_data_dir)),
      home_(std::move(home)),
      programs_(std::move(programs)) {}

std::filesystem::path LinuxPlatform::zt_data_dir() const {
  return zt_data_dir_;
}

std::optional<std::uint32_t> LinuxPlatform::zt_service_uid() const {
  struct stat st {};
  if (::stat(zt_data_dir_.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

std::filesystem::path LinuxPlatform::user_token_path() const {
  return home_ / ".zeroTierOneAuthToken";
}

std::optional<std::string> LinuxPlatform::discover_token() const {
  // A present but unusable user copy is not an error; the lookup falls through to the service's
  // file.
  if (auto token = read_token(user_token_path())) return token;
  return read_token(zt_data_dir_ / "authtoken.secret");
}

std::uint16_t LinuxPlatform::discover_port() const {
  const auto text = read_trimmed(zt_data_dir_ / "zerotier-one.port");
  // A missing port file and a malformed one both give the default port 9993.
  if (!text) return kDefaultPort;
  return parse_port(*text).value_or(kDefaultPort);
}

bool LinuxPlatform::zerotier_installed() const {
  struct stat st {};
  // An existing data directory settles it without starting a child. Otherwise "systemctl cat"
  // decides by its exit status, and its output is captured so none of it reaches this process's
  // streams.
  if (::stat(zt_data_dir_.c_str(), &st) == 0) return true;
  SpawnOptions options;
  options.search_path = true;
  options.input = ChildInput::nullDevice;
  options.capture_output = true;
  return exits_zero({programs_.systemctl, {"cat", "zerotier-one"}}, options);
}

std::pair<bool, bool> LinuxPlatform::service_info() const {
  SpawnOptions options;
  options.search_path = true;
  // "--quiet" prints nothing, so the child shares this process's streams and only its exit status
  // matters.
  options.input = ChildInput::inherit;
  options.capture_output = false;
  const bool active =
      exits_zero({programs_.systemctl, {"is-active", "--quiet", "zerotier-one"}}, options);
  // The installed state is a separate query made after the active one, so the two values may come
  // from different moments.
  const bool installed = zerotier_installed();
  return {installed, active};
}

ServiceCommand LinuxPlatform::service_ctl_cmd(ServiceAction action) const {
  // The elevated systemctl is named by absolute path; programs_.systemctl serves only the
  // unelevated queries.
  return {programs_.pkexec,
          {"/usr/bin/systemctl", std::string(command_word(action)), "zerotier-one"}};
}

ServiceCommand LinuxPlatform::bootstrap_cmd() const {
  return {programs_.pkexec, {"/usr/bin/cat", (zt_data_dir_ / "authtoken.secret").string()}};
}

ServiceCommand LinuxPlatform::local_conf_write_cmd() const {
  // "sh" becomes $0 and the local.conf path $1 of kLocalConfScript.
  return {programs_.pkexec,
          {"/usr/bin/sh", "-c", std::string(kLocalConfScript), "sh", local_conf_path().string()}};
}

zt::error::Result<void> LinuxPlatform::service_ctl(ServiceAction action) const {
  // The elevated systemctl's standard output is dropped; only a mapped error is passed on.
  auto result = run_elevated(service_ctl_cmd(action));
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

zt::error::Result<std::string> LinuxPlatform::bootstrap_token() const {
  const auto unreadable = [] {
    return std::unexpected(ZtError::platform_io("authtoken.secret was empty or unreadable"));
  };
  // A token is a few dozen bytes; a file that goes on (a huge file, a FIFO, a link to a device)
  // is read no further than the bound of the direct read.
  auto output = run_elevated_bounded(bootstrap_cmd(), io::kSmallFileLimit);
  // nullopt means the elevated output went past kSmallFileLimit, which is reported like an empty
  // file.
  if (!output) return unreadable();
  // A refusal or failure of the elevated program is passed on unchanged.
  if (!*output) return std::unexpected(std::move(output->error()));
  const std::string decoded = text::utf8_lossy(**output);
  // Trimming removes surrounding white space such as a trailing newline. An empty or non-token
  // result gives the same error as an overlong one.
  std::string token(text::trim_whitespace(decoded));
  if (token.empty() || !text::is_token_text(token)) return unreadable();

  const std::filesystem::path path = user_token_path();
  // unlink removes a symbolic link itself, never its target.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        ZtError::platform_io("could not clear existing token file: " + text::os_error_text(errno)));

  // The copy is made afresh with mode 0600 after the unlink instead of being rewritten in place,
  // so whatever stood at the path before is not written through.
  const auto fd = io::create_exclusive(path, 0600);
  if (!fd)
    return std::unexpected(
        ZtError::platform_io("could not create token file: " + text::os_error_text(fd.error())));
  // write_all_and_close closes the descriptor on every path, so no return here leaves it open.
  if (auto written = io::write_all_and_close(*fd, token); !written)
    return std::unexpected(ZtError::platform_io(text::os_error_text(written.error())));
  return token;
}

std::filesystem::path LinuxPlatform::local_conf_path() const {
  return zt_data_dir_ / "local.conf";
}

zt::error::Result<std::optional<std::string>> LinuxPlatform::read_local_conf() const {
  constexpr std::string_view kPrefix = "local.conf exists but is not readable: ";
  auto content = io::read_file(local_conf_path(), io::kSettingsFileLimit);
  if (!content) {
    // Only ENOENT means there is no file; any other errno, such as a permission error, is
    // reported.
    if (content.error() == ENOENT) return std::optional<std::string>{};
    return std::unexpected(
        ZtError::platform_io(std::string(kPrefix) + text::os_error_text(content.error())));
  }
  // The bytes are checked rather than decoded lossily, so bad UTF-8 is an error instead of altered
  // text.
  if (!text::is_valid_utf8(*content))
    return std::unexpected(
        ZtError::platform_io(std::string(kPrefix) + "stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*content));
}

zt::error::Result<void> LinuxPlatform::write_local_conf_and_restart(
    std::string_view contents) const {
  // contents reach the script through a piped standard input. Success covers the restart too,
  // since the script chains each step with && and restarts only after the rename.
  auto result = run_elevated(local_conf_write_cmd(), contents);
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::filesystem::path LinuxPlatform::config_dir() const {
  return home_ / ".config";
}

}  // namespace platform::linux
