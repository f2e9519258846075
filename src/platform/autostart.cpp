#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "io/files.hpp"
#include "platform/linux_platform.hpp"
#include "text/text.hpp"

namespace platform::linux {

using zt::error::ZtError;
namespace {

// Characters that force an Exec argument into quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted Exec argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::optional<std::string> executable_path() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::filesystem::path LinuxPlatform::autostart_desktop_path() const {
  return home_ / ".config" / "autostart" / "quellmar.desktop";
}

std::string LinuxPlatform::exec_argument(std::string_view value) {
  // The quoting rule of the Exec key first, ...
  std::string quoted;
  if (value.find_first_of(kReserved) == std::string_view::npos) {
    quoted = value;
  } else {
    quoted.push_back('"');
    for (const char c : value) {
      if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  }
  // ... then the field-code rule (a literal "%" is "%%") and the escapes of a string value, which
  // readers undo before they unquote.
  std::string out;
  out.reserve(quoted.size() + 8);
  for (const char c : quoted) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string LinuxPlatform::autostart_command(std::optional<std::string_view> appimage,
                                             std::optional<std::string_view> executable) {
  if (appimage && !appimage->empty() && text::is_valid_utf8(*appimage))
    return std::string(*appimage);
  if (executable) return text::utf8_lossy(*executable);
  return "quellmar";
}

std::string LinuxPlatform::autostart_command() {
  std::optional<std::string_view> appimage;
  if (const char* value = std::getenv("APPIMAGE")) appimage = value;
  const auto executable = executable_path();
  return autostart_command(
      appimage, executable ? std::optional<std::string_view>(*executable) : std::nullopt);
}

std::string LinuxPlatform::desktop_entry_contents(std::string_view command) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=QuellMar\n"
      "Exec=";
  // Readers of the entry look for its program under the Exec value as written, before a field code
  // ("%%" for "%") is expanded, so a program whose path holds "%" is started through the shell.
  if (command.find('%') == std::string_view::npos) {
    text += exec_argument(command);
  } else {
    text += "/bin/sh -c " + exec_argument("exec \"$0\"") + " " + exec_argument(command);
  }
  text +=
      "\n"
      "Icon=quellmar\n"
      "Comment=ZeroTier desktop companion\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string LinuxPlatform::desktop_entry_contents() {
  return desktop_entry_contents(autostart_command());
}

bool LinuxPlatform::autostart_enabled() const {
  struct stat st {};
  return ::stat(autostart_desktop_path().c_str(), &st) == 0;
}

zt::error::Result<void> LinuxPlatform::set_autostart(bool enabled) const {
  const std::filesystem::path path = autostart_desktop_path();
  if (!enabled) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(ZtError::platform_io(text::os_error_text(errno)));
    return {};
  }

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ZtError::platform_io(text::os_error_text(ec.value())));

  if (auto written = io::replace_file(path, desktop_entry_contents()); !written)
    return std::unexpected(ZtError::platform_io(text::os_error_text(written.error())));
  return {};
}

}  // namespace platform::linux
