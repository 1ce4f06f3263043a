// Running another program for the tests and benchmarks: found on the PATH,
// given an argument vector (never a shell command line), its standard output
// and error read through pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// A started program: its id and the read ends of the pipes on its standard
// output and error (-1 where the stream was left to the caller's).
struct ProcChild {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the program; pid -1 when it cannot be started. Standard error stays
// the caller's unless `pipeErr`. The pipe ends are close-on-exec, so another
// program started meanwhile does not hold them open.
inline ProcChild procStart(const std::vector<std::string>& args, bool pipeErr = true,
                           const char* inputPath = nullptr) {
    ProcChild child;
    if (args.empty()) return child;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return child;
    if (pipeErr && pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return child;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (inputPath) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath, O_RDONLY, 0);
    if (pipeErr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid;
    bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pipeErr) close(err[1]);
    if (!started) {
        close(out[0]);
        if (pipeErr) close(err[0]);
        return child;
    }
    child.pid = pid;
    child.out = out[0];
    child.err = pipeErr ? err[0] : -1;
    return child;
}

// Waits for the program to end: its exit status, 256 + the signal that ended
// it, or -1 when it cannot be waited for.
inline int procWait(pid_t pid) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (got != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 256 + WTERMSIG(status);
    return -1;
}

// A started server's first line on standard output, as a number (its port
// once it listens): 0 when no line came within 10 seconds. Closes the pipe.
inline int procReadPort(ProcChild& child) {
    std::string line;
    pollfd p{child.out, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
        char buf[32];
        ssize_t n = read(child.out, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(child.out);
    child.out = -1;
    return atoi(line.c_str());
}

struct ProcResult {
    int status = -1;  // as procWait; -1 also when the program cannot be started
    std::string out, err;
};

// Runs the program to its end, reading both of its outputs as it goes (a
// program whose pipe filled up would otherwise wait for ever).
// With `inputPath` the program reads that file as its standard input.
inline ProcResult procRun(const std::vector<std::string>& args, const char* inputPath = nullptr) {
    ProcResult result;
    ProcChild child = procStart(args, true, inputPath);
    if (child.pid < 0) return result;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll skips it from now on
                open--;
                continue;
            }
            sinks[i]->append(buf, size_t(n));
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    result.status = procWait(child.pid);
    return result;
}
