#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One program to run: the path of the program and its arguments, in order (the program path is
// also passed as argv[0]).
struct ServiceCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const ServiceCommand&) const = default;
};

// Where the child's standard input comes from.
enum class ChildInput {
  nullDevice,  // "/dev/null"
  inherit,     // this process's standard input
  pipe,        // a pipe fed with SpawnOptions::input, then closed
};

struct SpawnOptions {
  // Look `program` up through the search path (PATH) when it holds no slash.
  bool search_path = false;
  ChildInput input = ChildInput::nullDevice;
  // The bytes written to the child's standard input when `input` is ChildInput::pipe.
  std::string_view input_bytes;
  // Capture standard output and error; otherwise both are inherited.
  bool capture_output = true;
  // The most standard output taken. When more arrives the call stops reading, closes its ends of
  // the pipes (the child's next write to them ends it) and fails at the output stage.
  std::size_t output_limit = SIZE_MAX;
  // The most standard error kept. What comes after is still read, so that the child never blocks
  // on it, and dropped; the child runs to its end.
  std::size_t error_limit = SIZE_MAX;
};

// How a child that was started and waited for ended, with what it wrote.
struct ProcessResult {
  int wait_status = 0;  // as reported by waitpid
  std::string out;
  std::string err;

  bool exited_with(int code) const;
};

// A child that could not be run to its end.
struct ProcessFailure {
  enum class Stage {
    start,   // setting up or starting the child
    write,   // feeding its standard input
    wait,    // reading its output or waiting for it
    output,  // its standard output went past SpawnOptions::output_limit (errnum EFBIG)
  };
  Stage stage;
  int errnum;
};

using ProcessOutcome = std::expected<ProcessResult, ProcessFailure>;

// Runs `command` to its end. Standard output and error are read while the input is fed, so no
// amount of output blocks the child. The child gets exactly its three standard descriptors.
// When feeding the input fails or the output passes its limit, the pipes are closed and the call
// returns at once; the child is then reaped in the background, so no zombie is left either way.
ProcessOutcome run_process(const ServiceCommand& command, const SpawnOptions& options);

}  // namespace platform
