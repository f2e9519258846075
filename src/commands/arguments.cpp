/*
 * Builds the two refusal texts used by Arguments::get; a missing "nwid" for command join reads
 * "command join is missing its argument `nwid`".
 */
#include "commands/arguments.hpp"

namespace commands {

std::string Arguments::missing(std::string_view key) const {
  return "command " + std::string(command_) + " is missing its argument `" + std::string(key) + "`";
}

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
  return "invalid argument `" + std::string(key) + "` of command " + std::string(command_) + ": " +
         std::string(reason);
}

}  // namespace commands
