#pragma once

#include <cstddef>

// Standard input of the harness, and the ways its reading is cut short: a termination request from
// the system (SIGTERM/SIGINT; Ctrl+C or a console close on Windows) and a quit asked for by the UI.
// One implementation per system (input_posix.cpp, input_win32.cpp).
namespace harness {

// Sets up the wake-up and the system's termination requests; false (with a message on stderr) when
// that fails.
bool PrepareInput();
// Makes ReadInput return 0 from now on; safe from any thread.
void WakeInput();
// Whether WakeInput was called.
bool InputWoken();
// Reads the next bytes of standard input into `buffer`: how many, or 0 at the end of input or once
// woken.
size_t ReadInput(char* buffer, size_t size);

}  // namespace harness
