#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "zt/error/zt_error.hpp"

namespace platform {

// The one mapping from how an elevated program ended to a result: a failure to start it, feed it
// or wait for it is elevationFailed with the system's text; exit status 126 or 127 (the elevation
// program's refusal codes) is elevationDenied; status 0 gives its standard output; any other
// status or a signal is elevationFailed carrying its trimmed standard error.
zt::error::Result<std::string> map_elevated_exit(const ProcessOutcome& outcome);

// The most of an elevated program's standard error that is kept (and can reach an error's text);
// the rest is read and dropped.
inline constexpr std::size_t kElevatedErrorLimit = 65536;

// Runs `command` (an elevated program) to its end and applies map_elevated_exit. Without `input`
// the program's standard input is the null device; with it, a pipe that receives the bytes and is
// then closed. Standard output and the first kElevatedErrorLimit bytes of standard error are
// captured; the result is standard output.
zt::error::Result<std::string> run_elevated(const ServiceCommand& command,
                                            std::optional<std::string_view> input = std::nullopt);

// Runs `command` as run_elevated does without input, taking at most `limit` bytes of its standard
// output: none when it writes more (it is ended by its next write), else what run_elevated gives.
std::optional<zt::error::Result<std::string>> run_elevated_bounded(const ServiceCommand& command,
                                                                   std::size_t limit);

}  // namespace platform
