/*
 * Runs elevated commands through run_process and turns each outcome into a result with
 * map_elevated_exit. run_elevated_bounded also caps standard output and reports an overlong run as
 * no value rather than as an error.
 */
#include "platform/elevation.hpp"

#include <sys/wait.h>

#include "text/text.hpp"

namespace platform {

using zt::error::ZtError;

zt::error::Result<std::string> map_elevated_exit(const ProcessOutcome& outcome) {
  if (!outcome)
    return std::unexpected(ZtError::elevation_failed(text::os_error_text(outcome.error().errnum)));
  const ProcessResult& result = *outcome;
  // The refusal codes are checked before the success case. A child ended by a signal matches no
  // exited_with and falls to the last branch.
  if (result.exited_with(126) || result.exited_with(127))
    return std::unexpected(ZtError::elevation_denied());
  if (result.exited_with(0)) return result.out;
  const std::string err = text::utf8_lossy(result.err);
  return std::unexpected(ZtError::elevation_failed(std::string(text::trim_whitespace(err))));
}

zt::error::Result<std::string> run_elevated(const ServiceCommand& command,
                                            std::optional<std::string_view> input) {
  SpawnOptions options;
  options.error_limit = kElevatedErrorLimit;
  if (input) {
    options.input = ChildInput::pipe;
    options.input_bytes = *input;
  }
  return map_elevated_exit(run_process(command, options));
}

std::optional<zt::error::Result<std::string>> run_elevated_bounded(const ServiceCommand& command,
                                                                   std::size_t limit) {
  SpawnOptions options;
  options.output_limit = limit;
  options.error_limit = kElevatedErrorLimit;
  const ProcessOutcome outcome = run_process(command, options);
  // Only the output-limit stage becomes nullopt; start, write and wait failures still become
  // elevationFailed.
  if (!outcome && outcome.error().stage == ProcessFailure::Stage::output) return std::nullopt;
  return map_elevated_exit(outcome);
}

}  // namespace platform
