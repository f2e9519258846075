#include "notifier/prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "text/text.hpp"

namespace notifier {

namespace {

struct Switch {
  const char* key;
  bool NotificationPrefs::*member;
};

constexpr Switch kSwitches[] = {
    {"enabled", &NotificationPrefs::enabled},
    {"nodeUpDown", &NotificationPrefs::nodeUpDown},
    {"networkJoinedLeft", &NotificationPrefs::networkJoinedLeft},
    {"accessDenied", &NotificationPrefs::accessDenied},
    {"relayWarnings", &NotificationPrefs::relayWarnings},
    {"networkSettingsChanged", &NotificationPrefs::networkSettingsChanged},
    {"ipAddressChanged", &NotificationPrefs::ipAddressChanged},
};

zt::error::ZtError io_error(int errnum) {
  return zt::error::ZtError::platform_io(text::os_error_text(errnum));
}

// Writes all of `text` to `path`, creating or truncating it; returns 0 or the errno.
int write_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<NotificationPrefs, std::string> prefs_from_text(std::string_view text) {
  return json::read<NotificationPrefs>(text);
}

std::expected<NotificationPrefs, std::string> prefs_from_value(const nlohmann::json& value) {
  return json::read_value<NotificationPrefs>(value);
}

std::string to_json(const NotificationPrefs& prefs) {
  return json::to_json(prefs);
}

std::string to_pretty_json(const NotificationPrefs& prefs) {
  std::string out = "{\n";
  bool first = true;
  for (const Switch& s : kSwitches) {
    if (!first) out += ",\n";
    first = false;
    out += "  \"";
    out += s.key;
    out += "\": ";
    out += prefs.*s.member ? "true" : "false";
  }
  out += "\n}";
  return out;
}

NotificationPrefs read_notification_prefs(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto prefs = prefs_from_text(text);
  return prefs ? *prefs : NotificationPrefs{};
}

zt::error::Result<void> write_notification_prefs(const std::filesystem::path& path,
                                                 const NotificationPrefs& prefs) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec.value()));
  }
  const std::string text = to_pretty_json(prefs);
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  if (const int err = write_file(tmp, text); err != 0) return std::unexpected(io_error(err));
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(io_error(errno));
  return {};
}

}  // namespace notifier
