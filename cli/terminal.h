#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/error.h"

// What the command needs from the system it runs on, each written once per system
// (terminal_posix.cpp, terminal_win32.cpp): its arguments as UTF-8, the terminal for the progress bar
// (and its width) and the prompts, standard input's bytes, and the desktop's image viewer.
namespace cli {

// Readies the standard streams for the life of the object: on Windows, UTF-8 text on the console
// and line redrawing on the console (its own settings come back at the end), and bytes passed through
// unchanged to and from pipes and files.
class StandardStreams {
  public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
};

// The command line's arguments as UTF-8, the program's name first. (Windows passes `argv` in the ANSI
// code page, which cannot name every file.)
std::vector<std::string> Arguments(int argc, char** argv);

// Whether `stream` (stdout or stderr) is a terminal that can redraw a line in place.
bool IsTerminal(FILE* stream);
// The width in columns of the terminal `stream` writes to; else $COLUMNS, else 80.
int TerminalColumns(FILE* stream);

// Whether the user's display language is Chinese, for a run whose environment names no locale (Linux:
// never, the environment is how it says; Windows: the user's interface language).
bool SystemLanguageIsChinese();

// One line of standard input without its line ending; with `secret`, not echoed on a terminal.
// nullopt at the end of input.
std::optional<std::string> ReadLine(bool secret);

// Standard input to its end, or until more than `maxBytes` were read (the rest is left unread).
utils::Result<std::string> ReadStandardInput(size_t maxBytes);

// What became of asking the desktop to show a file.
enum class ViewerOutcome {
    Opened,
    NoViewer,   // no program to ask (Linux: xdg-open is missing)
    NotOpened,  // asked, and it could not (no desktop, no program for the type)
};

// Opens the file in the desktop's viewer for its type, and returns once it has been asked to.
ViewerOutcome OpenInViewer(const std::string& path);

}  // namespace cli
