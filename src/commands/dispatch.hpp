// The single entry through which the shell runs the page's commands.
//
//   auto outcome = commands::dispatch_command(app, shell, name, args, done);
//
// `name` is compared exactly and case-sensitively with the 19 command names; `args` is the call's
// argument object (keys are the argument names; keys a command does not define are ignored; a
// value that is not an object counts as an object without keys). The outcome is one of:
//
//   NotHandled  no command has this name; the shell answers with its own plain-text refusal.
//   Refused     an argument is missing or its JSON type or range does not fit; `message` is the
//               plain text the page receives, naming the command and the argument. No body ran.
//   Answered    an interface-thread command ran to completion inside the call; `reply` is its
//               answer.
//   Pending     a task command was started on the worker pool (ShellOps::spawn); `done` will be
//               called exactly once with its reply, on a worker thread; the shell posts it to the
//               interface thread before answering the page. Commands that run an elevated program
//               are Pending too: they wait on a worker for the ones started before them, so only
//               one elevated program runs at a time, in the order the calls came.
//
// `done` is called only for Pending. Arguments are decoded before anything runs, also for task
// commands, so a refusal is always synchronous. Call from the interface thread; `app` and `shell`
// must outlive every task (they live for the whole process).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

using Completion = std::function<void(Reply)>;

struct NotHandled {
  bool operator==(const NotHandled&) const = default;
};
struct Refused {
  std::string message;
  bool operator==(const Refused&) const = default;
};
struct Answered {
  Reply reply;
  bool operator==(const Answered&) const = default;
};
struct Pending {
  bool operator==(const Pending&) const = default;
};

using DispatchOutcome = std::variant<NotHandled, Refused, Answered, Pending>;

DispatchOutcome dispatch_command(App& app, ShellOps& shell, std::string_view name,
                                 const nlohmann::json& args, Completion done);

// Where a command's body runs: inside the call on the interface thread, on a worker, or on a
// worker one after the other with the other elevated commands (an elevated program may keep a
// password prompt open for as long as the user likes; the window keeps painting meanwhile).
enum class Runs { interface, task, elevated };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The 19 commands in table order.
std::span<const CommandInfo> command_table();

}  // namespace commands
