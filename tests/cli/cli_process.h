#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

// Whether the command is the Windows build run under Wine (KORVEX_CLI_COMMAND names how).
bool UnderWine();
// A local path as the command names it (Z:\... under Wine), and a path the command printed as this
// machine names it.
std::string PathFor(const std::string& path);
std::string LocalPath(const std::string& printed);

// One run of the command (the test build, which takes --site-url), in the test's environment and
// working directory; standard input from `input`, standard output and error collected. A command run
// through a wrapper (Wine) is a group of processes of its own, so that a signal reaches all of them.
class CliProcess {
  public:
    // With `keepInputOpen`, standard input stays open after `input` for more (Write, CloseInput).
    CliProcess(const std::vector<std::string>& args, std::string input = {}, bool keepInputOpen = false,
               const std::string& program = KORVEX_CLI_EXE);
    ~CliProcess();  // kills the child if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // The exit status (128 + signal when killed); nullopt when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void kill(int sig);
    void Write(const std::string& text);
    void CloseInput();
    // Everything written so far (complete once wait() has returned).
    std::string out() const;
    std::string err() const;
    // Standard error once `match` accepts it (or the output ended, or `limit` passed).
    std::string waitErr(const std::function<bool(const std::string&)>& match,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    struct Stream;
    Stream* out_ = nullptr;
    Stream* err_ = nullptr;
    int in_ = -1;
};

struct Ran {
    int status = -1;
    std::string out, err;
};
// Runs to the end.
Ran Run(const std::vector<std::string>& args, const std::string& input = {});
// Another program of the build (the launcher), to the end.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& input = {});

// Runs to the end on a pseudo-terminal `columns` wide: standard output and error both go to it (their
// text, as the terminal received it, in `out`).
Ran RunInTerminal(const std::vector<std::string>& args, unsigned short columns);
// Runs to the end on a pseudo-terminal of its own (script(1)): what the terminal was sent, both
// streams, without the terminal's control sequences.
std::string RunOnTerminal(const std::vector<std::string>& args);

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace clitest
