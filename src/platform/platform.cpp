/*
 * Holds the helpers shared by the platform code: the systemctl verb for each service action and a
 * capped read of a small text file, trimmed of surrounding white space.
 */
#include "platform/platform.hpp"

#include "io/files.hpp"
#include "text/text.hpp"

namespace platform {

std::string_view command_word(ServiceAction action) {
  switch (action) {
    case ServiceAction::start:
      return "start";
    case ServiceAction::stop:
      return "stop";
    case ServiceAction::restart:
      return "restart";
  }
  // Reached only for a value outside the three enumerators.
  return "restart";
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto content = io::read_file(path, io::kSmallFileLimit);
  // A failed read and invalid UTF-8 both give none, the same as a file holding only white space.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  const std::string_view trimmed = text::trim_whitespace(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace platform
