// SPDX-License-Identifier: MIT
#include "base/process.hpp"

#include "base/descriptor.hpp"
#include "base/exit.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavo {

namespace {

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

// Close-on-exec from the start: a child started while this pipe is open must
// not hold its ends, or the reader never sees end of file.
Pipe make_pipe(std::string_view failure_message) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail_with_os_error(failure_message, errno);
    }
    return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

/// Default dispositions for every signal and an empty mask: without these the
/// child would inherit our ignored SIGPIPE and whatever mask we run with.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

/// A null-terminated array of pointers into `texts`, which must outlive it.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions, char* const* envp,
            std::string_view failure_message) {
    if (argv.empty()) {
        fail_with_os_error(failure_message, EINVAL);
    }
    const SpawnAttributes attributes;
    const std::vector<char*> arguments = c_strings(argv);
    pid_t pid = -1;
    // posix_spawnp reports a program it cannot run (ENOENT, EACCES, ENOEXEC)
    // in its result; no child exists then.
    const int result = ::posix_spawnp(&pid, arguments[0], actions, attributes.get(), arguments.data(), envp);
    if (result != 0) {
        fail_with_os_error(failure_message, result);
    }
    return pid;
}

ChildStatus wait_for(pid_t pid, std::string_view failure_message) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_with_os_error(failure_message, errno);
        }
    }
    if (WIFSIGNALED(status)) {
        return ChildStatus{0, WTERMSIG(status)};
    }
    return ChildStatus{WIFEXITED(status) ? WEXITSTATUS(status) : 0, 0};
}

/// Reads both pipes until each reports end of file, keeping standard output
/// and the start of standard error. poll lets neither pipe fill up while we
/// wait on the other.
void collect_output(const Descriptor& out, const Descriptor& err, std::string_view failure_message,
                    CapturedRun& captured) {
    std::string& output = captured.output;
    std::string& error_output = captured.error_output;
    pollfd watched[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int open_pipes = 2;
    char buffer[4096];
    while (open_pipes > 0) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_with_os_error(failure_message, errno);
        }
        for (auto& entry : watched) {
            if (entry.fd < 0 || entry.revents == 0) {
                continue;
            }
            if ((entry.revents & POLLNVAL) != 0) {
                fail_with_os_error(failure_message, EBADF);
            }
            const ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
            if (count > 0) {
                const auto size = static_cast<std::size_t>(count);
                if (entry.fd == out.get()) {
                    output.append(buffer, size);
                } else if (error_output.size() < error_output_limit) {
                    error_output.append(buffer, std::min(size, error_output_limit - error_output.size()));
                }
            } else if (count == 0) {
                entry.fd = -1; // poll skips negative descriptors
                --open_pipes;
            } else if (errno != EINTR && errno != EAGAIN) {
                fail_with_os_error(failure_message, errno);
            }
        }
    }
}

} // namespace

std::string describe_child_status(const ChildStatus& status) {
    if (status.signal != 0) {
        return "was killed by signal " + std::to_string(status.signal) + " (" + ::strsignal(status.signal) + ")";
    }
    return "exited with status " + std::to_string(status.exit_code);
}

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

std::string with_error_line(std::string what, const CapturedRun& run) {
    if (const std::string_view line = first_line(run.error_output); !line.empty()) {
        what.append(": ").append(line);
    }
    return what;
}

CapturedRun SystemProcessRunner::capture_run(const std::vector<std::string>& argv, const ChildMessages& messages) {
    const std::string_view failure_message = messages.start_failed;
    Pipe out = make_pipe(failure_message);
    Pipe err = make_pipe(failure_message);
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);

    const pid_t pid = spawn(argv, actions.get(), environ, failure_message);
    // Our copies of the write ends must go, or the reads never end.
    out.write_end.reset();
    err.write_end.reset();
    CapturedRun captured;
    collect_output(out.read_end, err.read_end, messages.wait_failed, captured);
    captured.status = wait_for(pid, messages.wait_failed);
    return captured;
}

void SystemProcessRunner::run(const std::vector<std::string>& argv, const ChildMessages& messages,
                              const std::vector<std::string>* environment) {
    std::vector<char*> envp;
    if (environment != nullptr) {
        envp = c_strings(*environment);
    }
    const pid_t pid = spawn(argv, nullptr, environment != nullptr ? envp.data() : environ, messages.start_failed);
    wait_for(pid, messages.wait_failed);
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view current(*entry);
        bool replaced = false;
        for (const auto& override_entry : overrides) {
            replaced = replaced || name_of(override_entry) == name_of(current);
        }
        if (!replaced) {
            environment.emplace_back(current);
        }
    }
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

} // namespace tavo
