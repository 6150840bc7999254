/*
 * Runs a child program to its end, either collecting its standard output through a pipe or sending
 * its output to /dev/null.
 */
#include "tests/desktop/input_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace inputtest {

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which stay alive throughout the call; the list
    // must end with a null.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
        // The parent's write end has to be closed first, or read() would never see the end of the
        // output. Reading comes before waitpid so that a child with more output than the pipe
        // holds does not block forever.
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; spawned == 0 && (n = read(fds[0], buf, sizeof(buf))) > 0;)
            out->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace inputtest
