// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace tavo::test {

// mkdtemp() fills in the six X's in place and creates the folder with mode 0700, so tests running
// at the same time get separate folders. An empty TMPDIR counts as unset. The folder belongs to
// this object, and the destructor removes it with all it holds.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavo-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = templ;
}

TempDir::~TempDir() {
    // Each filesystem call here takes this error code instead of throwing, because an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    // Tests may leave folders without permissions behind; give them back first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // permissions() follows links, so a link is left out: its target may lie outside this
        // folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            // The iterator steps into a folder on the next increment, after its rights are back,
            // so closed folders inside closed folders are reached too.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& file, const std::string& content) {
    // Write to a new file and rename it, so a daemon reading concurrently sees
    // either the old or the new content, never a half-written one.
    const fs::path partial = file.string() + ".partial";
    {
        // The inner block closes the stream, and so flushes it, before the rename; otherwise the
        // final name could appear while content is still in the buffer.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + partial.string());
        }
        out << content;
    }
    // Both names are in one folder, so the rename replaces the old file in a single step. The old
    // file's mode goes with it, which is why write_script() sets the rights after each write.
    fs::rename(partial, file);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // This reads to the end instead of asking for the size, since files under /proc report a size
    // of 0. A file that cannot be opened gives "", the same as an empty one.
    content << in.rdbuf();
    return content.str();
}

void write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    const fs::path file = dir / name;
    write_file(file, "#!/bin/bash\n" + body);
    // Others may read and run the script, so the stubs also work for a daemon running as user
    // 65534.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// The words go into the command as they are, so the caller quotes them for bash, and the log's
// path must not contain a single quote. `xrandr -o left` is stored as xrandr, NUL, -o, NUL, left,
// NUL, byte 036, NUL, which read_invocations() takes apart again.
std::string record_command(const fs::path& log, const std::string& words) {
    // Each word ends in a NUL byte, each record in a record separator (and
    // the NUL the format gives it). One printf is one write: a record stays
    // whole beside another process's, such as a hook's background child.
    return "printf '%s\\0' " + words + " \"$(printf '\\036')\" >> '" + log.string() + "'";
}

void write_recording_stub(const fs::path& dir, const std::string& name, const fs::path& log,
                          const std::string& output) {
    fs::create_directories(dir);
    // The answer has a file of its own, so quotes and line breaks in it need no escaping. It is
    // written before the script, so a new stub does not run without its answer.
    const fs::path output_file = dir / (name + ".output");
    write_file(output_file, output);
    // "$@" keeps each argument a word of its own, blanks included. The record comes before cat, so
    // a call is in the log before its caller has the answer.
    write_script(dir, name, record_command(log, "'" + name + "' \"$@\"") + "\ncat '" + output_file.string() + "'\n");
}

Invocations read_invocations(const fs::path& log) {
    Invocations invocations;
    if (!fs::exists(log)) {
        return invocations;
    }
    std::vector<std::string> current;
    std::string word;
    bool ended = false; // a record just ended: the NUL after its separator
    for (const char c : read_file(log)) {
        // The flag is cleared at every byte, so just the NUL directly behind a separator is
        // dropped. Without this, each later record would begin with an empty word.
        const bool after_separator = std::exchange(ended, false);
        if (c == '\0' && after_separator) {
            continue;
        }
        if (c == '\0') {
            current.push_back(word);
            word.clear();
        } else if (c == '\036' && word.empty()) {
            // A separator byte in the middle of a word does not end the record; it stays part of
            // that word.
            invocations.push_back(current);
            current.clear();
            ended = true;
        } else {
            word.push_back(c);
        }
    }
    // Words that no separator has closed yet are left out, so a partly written record is not
    // returned.
    return invocations;
}

// dir_ is built from root_, since `root` has already been moved from.
FakeSensor::FakeSensor(fs::path root, int device_number)
    : root_(std::move(root)), dir_(root_ / ("iio:device" + std::to_string(device_number))) {
    fs::create_directories(dir_);
    normal();
}

FakeHinge::FakeHinge(fs::path root, int device_number, Kind kind)
    : dir_(root / ("iio:device" + std::to_string(device_number))), kind_(kind) {
    fs::create_directories(dir_);
    // This kind has one unnumbered channel, in_angl_raw, and gets no label, scale or offset file.
    if (kind == Kind::cros_ec) {
        write_file(dir_ / "name", "cros-ec-lid-angle\n");
        angle(0);
        return;
    }
    write_file(dir_ / "name", "hinge\n");
    const char* labels[] = {"hinge", "screen", "keyboard"};
    // After this, angle() changes channel 0 alone; the other two stay at 0.
    for (int channel = 0; channel < 3; ++channel) {
        const std::string prefix = "in_angl" + std::to_string(channel) + "_";
        write_file(dir_ / (prefix + "raw"), "0\n");
        write_file(dir_ / (prefix + "label"), std::string(labels[channel]) + "\n");
    }
    // The HID hub reports degrees; the IIO scale makes them radians.
    write_file(dir_ / "in_angl_scale", "0.017453\n");
    write_file(dir_ / "in_angl_offset", "0\n");
}

// The raw value is in degrees for both kinds. With the scale and offset written for the labelled
// kind, 90 reads as (90 + 0) * 0.017453, about 1.571 radians.
void FakeHinge::angle(int degrees) const {
    write_file(dir_ / (kind_ == Kind::cros_ec ? "in_angl_raw" : "in_angl0_raw"), std::to_string(degrees) + "\n");
}

// Each file changes in one step, but the three do not change together. Between left and inverted,
// a reader can find x already 0 and y still 0, which is neither posture.
void FakeSensor::tilt(int x, int y, int z) const {
    write_file(axis_file('x'), std::to_string(x) + "\n");
    write_file(axis_file('y'), std::to_string(y) + "\n");
    write_file(axis_file('z'), std::to_string(z) + "\n");
}

void FakeSensor::hold(std::string_view posture) const {
    const struct {
        std::string_view name;
        int x, y, z;
    } postures[] = {{"normal", 0, -one_g, 0},
                    {"inverted", 0, one_g, 0},
                    {"left", one_g, 0, 0},
                    {"right", -one_g, 0, 0},
                    {"flat", 0, 0, one_g}};
    for (const auto& p : postures) {
        if (p.name == posture) {
            tilt(p.x, p.y, p.z);
            return;
        }
    }
    // An unknown word throws, so a misspelt posture cannot pass as a sensor that kept still.
    throw std::invalid_argument("no posture named " + std::string(posture));
}

fs::path FakeSensor::axis_file(char axis) const {
    return dir_ / (std::string("in_accel_") + axis + "_raw");
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        // A name without a saved value did not exist before, so it is removed rather than set to
        // an empty string.
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// Only the first change of a name saves its value. Saving again on a second set() would store the
// test's own value and lose the one to restore.
void ScopedEnvironment::remember(const std::string& name) {
    for (const auto& entry : saved_) {
        if (entry.first == name) {
            return;
        }
    }
    const char* value = std::getenv(name.c_str());
    // The value is copied into a string because the setenv() or unsetenv() that follows may
    // invalidate getenv()'s pointer.
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

Command under_umockdev(const fs::path& device_file, Command command) {
    // umockdev-run is a bare name, so it has to be found on the command's PATH.
    command.argv.insert(command.argv.begin(), {"umockdev-run", "-d", device_file.string(), "--"});
    // umockdev preloads its library, which a sanitized build must allow.
    command.env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return command;
}

std::string path_with(const fs::path& first) {
    return "PATH=" + first.string() + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

// The lists hold pointers into the command's own strings and end in a null pointer, as exec
// requires. They and the output paths are ready before fork(). Trouble in the child shows only as
// its exit status: 126 when the setup fails, 127 when the program cannot be run.
RunningProcess::RunningProcess(const Command& command) {
    std::vector<char*> argv;
    for (const auto& arg : command.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : command.env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const std::string out_path = (io_ / "stdout").string();
    const std::string err_path = (io_ / "stderr").string();

    // Read before fork() so the child can compare it with getppid(). If the test process died
    // before prctl() took effect, no death signal would come; the changed parent gives that away
    // and the child exits.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (command.own_group) {
            // Out of a terminal's Ctrl-C too: it ends with the test process
            // instead, even one killed outright.
            if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
                _exit(126);
            }
        }
        const int in = open("/dev/null", O_RDONLY);
        // Output goes to files rather than pipes, so a child that writes a lot does not block, and
        // err_so_far() and out_so_far() can read while it runs.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        // Closes what the test process had open, along with the spare copies made above, so that
        // inherited descriptors do not show up in descriptors_of().
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and ignored signals survive exec, so the test process's own settings
        // would change how the daemon reacts. signal() simply fails for SIGKILL and SIGSTOP, which
        // cannot be changed.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL);
        }
        // The command's own folder for relative names is not searched: argv[0]
        // is a full path or found in the child's PATH entry.
        for (char* const* e = envp.data(); *e != nullptr; ++e) {
            // execvpe() searches the PATH of the calling process, not the one in envp, so the
            // command's entry is copied over first.
            if (std::strncmp(*e, "PATH=", 5) == 0) {
                setenv("PATH", *e + 5, 1);
            }
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec fails. _exit() skips the exit handlers and buffered output copied
        // from the test process, which would otherwise run or print twice.
        _exit(127);
    }
    if (command.own_group) {
        // Both sides, so that it is so when the constructor returns; once
        // the child has run exec the call fails, and its own was made.
        (void)setpgid(pid_, pid_);
    }
}

std::vector<int> children_of(int pid) {
    std::vector<int> children;
    std::error_code ignored;
    // Each thread lists the children it started, so all tasks are visited; grandchildren are not
    // included. A process that has gone also gives an empty list, so emptiness does not show that
    // it is alive.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "children");
        int child = 0;
        while (in >> child) {
            children.push_back(child);
        }
    }
    return children;
}

RunningProcess::~RunningProcess() {
    // The children are listed before the parent is killed, since afterwards they can no longer be
    // found through it. The final waitpid() leaves no zombie and makes sure the process has ended
    // before its output folder is removed.
    if (!reaped_ && pid_ > 0) {
        // A tracer killed first lets its tracee run on, detached.
        for (const int child : children_of(pid_)) {
            kill(child, SIGKILL);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void RunningProcess::send_signal(int signal_number) const {
    // Once the process has been reaped, the system may give its number to another one, so the
    // signal is dropped.
    if (!reaped_) {
        kill(pid_, signal_number);
    }
}

ProcessResult RunningProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    struct rusage usage {};
    while (!reaped_) {
        // WNOHANG makes this a poll, which the deadline needs, as wait4() has no timeout of its
        // own; it also fills in the resource usage.
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught, so the blocking wait that follows comes to an end. The
            // result then carries that signal too, and timed_out tells it from a kill the test
            // sent itself.
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage);
            reaped_ = true;
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // Linux gives this in kibibytes. It is a peak, whereas VmRSS in status_kib() is the size at
    // that moment.
    result.max_rss_kib = usage.ru_maxrss;
    result.out = read_file(io_ / "stdout");
    result.err = read_file(io_ / "stderr");
    return result;
}

std::string RunningProcess::err_so_far() const {
    return read_file(io_ / "stderr");
}

std::string RunningProcess::out_so_far() const {
    return read_file(io_ / "stdout");
}

ProcessResult run_command(const Command& command) {
    RunningProcess process(command);
    return process.wait(command.timeout);
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is tried before the clock, so it gets one call even with a timeout of zero and
    // one more after the last sleep.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tavo::test
