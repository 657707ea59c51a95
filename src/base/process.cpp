// SPDX-License-Identifier: MIT
#include "base/process.hpp"

#include "base/descriptor.hpp"
#include "base/exit.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}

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
    explicit SpawnAttributes(bool own_group) {
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes_, flags);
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
            std::string_view failure_message, bool own_group = false) {
    if (argv.empty()) {
        fail_with_os_error(failure_message, EINVAL);
    }
    const SpawnAttributes attributes(own_group);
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

ChildStatus status_of(const siginfo_t& info) {
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return ChildStatus{0, info.si_status, 0};
    }
    return ChildStatus{info.si_status, 0, 0};
}

std::uint64_t now_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

/// One started child, waited for through its pidfd, which becomes readable
/// when it ends, so the wait can hold other descriptors and a deadline too.
/// A helper still running when this goes (a failure, a stop) is killed and
/// reaped; a hook is left to finish on its own.
class Child {
public:
    Child(pid_t pid, bool kill_on_leave, std::string_view failure_message) : pid_(pid), kill_(kill_on_leave) {
        const int fd = ::pidfd_open(pid, 0);
        if (fd >= 0) {
            pidfd_ = Descriptor(fd);
            return;
        }
        // No pidfd (a kernel before 5.3, valgrind): the child is looked at
        // every few milliseconds instead.
        if (errno == ENOSYS) {
            return;
        }
        // Our own unreaped child is never missing: gone means reaped by the
        // kernel (SIGCHLD ignored), i.e. no child to wait for.
        const int error = errno == ESRCH ? ECHILD : errno;
        if (error != ECHILD) {
            ::kill(pid_, SIGKILL);
            reap_blocking();
        }
        fail_with_os_error(failure_message, error);
    }
    ~Child() {
        if (reaped_ || !kill_) {
            return;
        }
        signal(SIGKILL);
        reap_blocking();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// The pidfd, or -1 without one (poll skips it).
    [[nodiscard]] int pidfd() const { return pidfd_.get(); }
    /// How long a wait may go before the child is looked at again.
    [[nodiscard]] std::optional<std::uint64_t> look_again_millis() const {
        constexpr std::uint64_t without_pidfd_millis = 10;
        return pidfd_.get() >= 0 ? std::nullopt : std::optional(without_pidfd_millis);
    }

    /// Kills the child, and with `group` its whole process group (one of its
    /// own: while the child is unreaped the group's id cannot be reused), and
    /// reaps it.
    void end_now(bool group) {
        if (reaped_) {
            return;
        }
        if (group) {
            (void)::kill(-pid_, SIGKILL);
        }
        signal(SIGKILL);
        reap_blocking();
    }

    void signal(int number) const {
        // Through the pidfd: the number cannot have gone to another process.
        if (pidfd_.get() >= 0) {
            (void)::pidfd_send_signal(pidfd_.get(), number, nullptr, 0);
        } else if (!reaped_) {
            (void)::kill(pid_, number);
        }
    }

    /// Reaps the child if it has ended; true then, with its status.
    bool try_reap(ChildStatus& status, std::string_view failure_message) {
        siginfo_t info{};
        const idtype_t type = pidfd_.get() >= 0 ? P_PIDFD : P_PID;
        const auto id = static_cast<id_t>(pidfd_.get() >= 0 ? pidfd_.get() : pid_);
        while (::waitid(type, id, &info, WEXITED | WNOHANG) < 0) {
            if (errno != EINTR) {
                fail_with_os_error(failure_message, errno);
            }
        }
        if (info.si_pid == 0) {
            return false;
        }
        reaped_ = true;
        status = status_of(info);
        return true;
    }

    /// Ends a helper that ran past its limit: SIGTERM, and SIGKILL if it has
    /// not gone within half a second; waits through `wait` when given.
    void terminate(std::string_view failure_message, ChildWait* wait) {
        constexpr int term_grace_millis = 500;
        signal(SIGTERM);
        pollfd ended{pidfd_.get(), POLLIN, 0};
        const std::uint64_t until = now_millis() + term_grace_millis;
        ChildStatus ignored;
        while (!try_reap(ignored, failure_message)) {
            const std::uint64_t now = now_millis();
            if (now >= until) {
                signal(SIGKILL);
                reap_blocking();
                return;
            }
            const std::uint64_t timeout = std::min(until - now, look_again_millis().value_or(until - now));
            ended.revents = 0;
            if (wait != nullptr) {
                (void)wait->wait(std::span(&ended, 1), timeout);
            } else {
                (void)plain_wait(std::span(&ended, 1), timeout, failure_message);
            }
        }
    }

private:
    void reap_blocking() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    pid_t pid_;
    bool kill_;
    Descriptor pidfd_;
    bool reaped_ = false;
};

/// Reads what a pipe holds now, without waiting. False at end of file.
bool read_available(int fd, CapturedRun& captured, bool is_output, std::string_view failure_message) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            const auto size = static_cast<std::size_t>(count);
            if (is_output) {
                captured.output.append(buffer, size);
            } else if (captured.error_output.size() < error_output_limit) {
                captured.error_output.append(buffer, std::min(size, error_output_limit - captured.error_output.size()));
            }
            continue;
        }
        if (count == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return true;
        }
        fail_with_os_error(failure_message, errno);
    }
}

/// Waits for `child` (and reads its pipes, when given, so that neither can
/// fill up) until it ends, its limit passes, or a stop ends a helper.
/// Output that a helper's own children keep writing after it ended is not
/// waited for.
ChildStatus await_child(Child& child, std::span<const int> pipes, CapturedRun* captured, const ChildMessages& messages,
                        ChildWait* wait) {
    const bool helper = messages.limit_millis != 0;
    const std::uint64_t started = now_millis();
    pollfd watched[3] = {{child.pidfd(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        watched[i + 1].fd = pipes[i];
    }
    const auto drain = [&] {
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (watched[i + 1].fd >= 0 && !read_available(watched[i + 1].fd, *captured, i == 0, messages.wait_failed)) {
                watched[i + 1].fd = -1;
            }
        }
    };
    for (;;) {
        ChildStatus status;
        const bool may_have_ended = (watched[0].revents & POLLIN) != 0 || child.pidfd() < 0;
        if (may_have_ended && child.try_reap(status, messages.wait_failed)) {
            drain();
            return status;
        }
        for (std::size_t i = 1; i <= pipes.size(); ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 &&
                !read_available(watched[i].fd, *captured, i == 1, messages.wait_failed)) {
                watched[i].fd = -1; // poll skips negative descriptors
            }
        }
        const std::uint64_t now = now_millis();
        // A first stop lets the turn finish; a second ends it here.
        if (wait != nullptr && wait->stopping()) {
            child.end_now(messages.own_group);
            wait->abandon();
        }
        std::optional<std::uint64_t> timeout;
        if (helper) {
            const std::uint64_t limit_end = started + messages.limit_millis;
            if (now >= limit_end) {
                child.terminate(messages.wait_failed, wait);
                drain();
                return ChildStatus{0, 0, messages.limit_millis};
            }
            timeout = limit_end - now;
        }
        if (const auto look_again = child.look_again_millis()) {
            timeout = std::min(timeout.value_or(*look_again), *look_again);
        }
        for (auto& entry : watched) {
            entry.revents = 0;
        }
        if (wait != nullptr) {
            (void)wait->wait(watched, timeout);
        } else {
            (void)plain_wait(watched, timeout, messages.wait_failed);
        }
    }
}

/// For a pipe's end just made by make_pipe, whose only status flag is its
/// access mode, which F_SETFL keeps: set at once, without reading them first.
void set_nonblocking(const Descriptor& fd, std::string_view failure_message) {
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) < 0) {
        fail_with_os_error(failure_message, errno);
    }
}

} // namespace

bool plain_wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis, std::string_view failure_message) {
    timespec timeout{};
    if (timeout_millis) {
        timeout.tv_sec = static_cast<time_t>(*timeout_millis / 1000);
        timeout.tv_nsec = static_cast<long>(*timeout_millis % 1000) * 1'000'000;
    }
    if (::ppoll(fds.data(), fds.size(), timeout_millis ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) {
            return false;
        }
        fail_with_os_error(failure_message, errno);
    }
    return true;
}

std::string describe_child_status(const ChildStatus& status) {
    if (status.timed_out()) {
        return "did not finish within " + std::to_string(status.timed_out_after_millis / 1000) + " s";
    }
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
    // Our ends only: the child writes as it always does.
    set_nonblocking(out.read_end, failure_message);
    set_nonblocking(err.read_end, failure_message);
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);

    Child child(spawn(argv, actions.get(), environ, failure_message), messages.limit_millis != 0, messages.wait_failed);
    // Our copies of the write ends must go, or the reads never end.
    out.write_end.reset();
    err.write_end.reset();
    CapturedRun captured;
    const int pipes[2] = {out.read_end.get(), err.read_end.get()};
    captured.status = await_child(child, pipes, &captured, messages, wait_);
    return captured;
}

void SystemProcessRunner::run(const std::vector<std::string>& argv, const ChildMessages& messages,
                              const std::vector<std::string>* environment) {
    std::vector<char*> envp;
    if (environment != nullptr) {
        envp = c_strings(*environment);
    }
    // A group of its own only where a stop signal is served and can end it
    // (a continuous run's wait); otherwise (start-up, --oneshot) the hook
    // stays in ours, so that a terminal's Ctrl-C or hang-up ends it with us.
    const bool own_group = messages.own_group && wait_ != nullptr;
    Child child(spawn(argv, nullptr, environment != nullptr ? envp.data() : environ, messages.start_failed, own_group),
                messages.limit_millis != 0, messages.wait_failed);
    (void)await_child(child, {}, nullptr, messages, wait_);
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
