#pragma once
// Test build only: a session-bus object through which end-to-end tests act in the page of window
// "main" the way a user would (clicking its buttons, typing into its fields) and read what it
// shows. The shipped program neither links nor contains it.
//
//   bus name  <identifier>.TestPage     object  /     interface  org.quellmar.TestPage
//   Run(s body) -> (s json)   runs `body` as an async function in the page, answers the awaited
//                             value as JSON; a thrown error is the D-Bus error's message.

#include "shell/shell.hpp"

namespace quellmar {

// Registers the object and takes the bus name; on the interface thread, once window "main" exists.
void install_page_channel(shell::AppHandle app);

}  // namespace quellmar
