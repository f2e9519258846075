// The single entry through which the shell runs the page's commands.
//
//   bool handled = commands::dispatch_command(app, shell, name, args, done);
//
// `name` is compared exactly and case-sensitively with the names of command_table(); `args` is the
// call's argument object (keys are the argument names; keys a command does not define are ignored;
// a value that is not an object counts as an object without keys).
//
// false: no command has this name; `done` is never called and the shell answers with its own
// plain-text refusal. true: `done` is called exactly once with the call's Answer:
//
//   Refusal  an argument is missing or its JSON type or range does not fit; `message` is the
//            plain text the page receives, naming the command and the argument. No body ran.
//            Given before dispatch_command returns, for every command.
//   Reply    the command's answer. An interface-thread command gives it before dispatch_command
//            returns; a task command on a worker (ShellOps::spawn), and the shell posts it to the
//            interface thread before answering the page. Commands that run an elevated program
//            are task commands that wait on a worker for the ones started before them, so only one
//            elevated program runs at a time, in the order the calls came.
//
// Call from the interface thread; `app` and `shell` must outlive every task (they live for the
// whole process).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/app.hpp"
#include "commands/shell_ops.hpp"

namespace commands {

// A command's answer: on success the value's JSON text (records with their keys in declaration
// order, "null" for commands without a value); on failure the ErrorPayload's JSON text.
struct Reply {
  bool ok = true;
  std::string json;
  bool operator==(const Reply&) const = default;
};

// The argument layer's plain-text refusal of a call.
struct Refusal {
  std::string message;
  bool operator==(const Refusal&) const = default;
};

using Answer = std::variant<Reply, Refusal>;
using Completion = std::function<void(Answer)>;

bool dispatch_command(App& app, ShellOps& shell, std::string_view name, const nlohmann::json& args,
                      Completion done);

// Where a command's body runs: inside the call on the interface thread, on a worker, or on a
// worker one after the other with the other elevated commands (an elevated program may keep a
// password prompt open for as long as the user likes; the window keeps painting meanwhile).
enum class Runs { interface, task, elevated };

struct CommandInfo {
  std::string_view name;
  Runs runs;
  // The argument keys, in the order they are decoded.
  std::vector<std::string_view> keys;
};

// Every command, in table order.
std::span<const CommandInfo> command_table();

}  // namespace commands
