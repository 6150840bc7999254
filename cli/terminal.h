#pragma once

#include <cstdio>

// What the command needs to know about the terminal it writes to. One implementation per system.
namespace cli {

bool IsTerminal(FILE* stream);
// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns(FILE* stream);

}  // namespace cli
