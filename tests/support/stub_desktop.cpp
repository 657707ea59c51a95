// SPDX-License-Identifier: MIT
#include "stub_desktop.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace tavo::test {

// Members are set up in order: dir_ makes the temporary folder first, and the stub folder, the log
// and the sensor are paths inside it. The log file itself is not created here; the first record or
// command_as_nobody() does that. PATH begins with the stub folder and goes on to the system's
// folders, so a stub hides a real program of the same name while the rest, such as cat, is still
// found.
StubDesktop::StubDesktop(Pidof pidof)
    : bin_(dir_ / "bin"), log_(dir_ / "records"), sensor_(dir_ / "sys"), path_{path_with(bin_)} {
    fs::create_directories(bin_);
    fs::create_directory(runtime_dir());
    // create_directory() leaves the mode to the umask; this sets it to exactly 0700.
    fs::permissions(runtime_dir(), fs::perms::owner_all);
    switch (pidof) {
    case Pidof::x_server:
        name_touchscreen_ = true;
        stub("pidof", "4242\n");
        set_listing(xrandr_listing(""));
        stub("xinput");
        break;
    case Pidof::nothing: script("pidof", "exit 1\n"); break;
    case Pidof::sway:
        // The script ends with status 0 for other names too, so they get an empty answer rather
        // than a failure. Unlike the x_server stub, it leaves no record in the log.
        script("pidof", "[[ $1 == sway ]] && echo 4242\nexit 0\n");
        stub("swaymsg", R"([{"identifier": "0:0:virtual_keyboard", "type": "keyboard"}])");
        break;
    case Pidof::real: break;
    }
}

void StubDesktop::stub(const std::string& name, const std::string& output) const {
    // A second call with the same name replaces the stub and its answer, which is how
    // set_listing() changes what xrandr prints.
    write_recording_stub(bin_, name, log_, output);
}

void StubDesktop::script(const std::string& name, const std::string& body) const {
    write_script(bin_, name, body);
}

void StubDesktop::only_stubs_on_path() {
    path_ = {"PATH=" + bin_.string()};
    // The recording stubs end in a plain `cat` looked up on PATH, so it has to stay reachable;
    // printf is built into bash and needs no link. The check allows a second call, because
    // create_symlink() throws when the name is taken.
    if (!fs::exists(bin_ / "cat")) {
        fs::create_symlink("/usr/bin/cat", bin_ / "cat");
    }
}

std::string StubDesktop::record(const std::string& words) const {
    return record_command(log_, words);
}

std::string StubDesktop::hook(const std::string& name) const {
    // The variables stay unexpanded until the hook's shell runs them. The quotes keep an unset one
    // in the record as an empty word, so the positions do not shift.
    return record(name + " \"$ORIENTATION\" \"$PREV_ORIENTATION\"");
}

// Options are looked for as whole words, so a test replaces a default by passing the option and
// its value as two arguments. On an x_server desktop, {"--sleep", "0"} becomes the binary,
// --device and the sensor's pattern, --touchscreen and its name, then --sleep 0, with PATH and
// XDG_RUNTIME_DIR as the environment.
Command StubDesktop::command(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) const {
    Command command;
    command.argv = {TAVO_BINARY};
    if (std::find(args.begin(), args.end(), "--device") == args.end()) {
        command.argv.insert(command.argv.end(), {"--device", sensor_.pattern()});
    }
    // The machine's own input devices must not count: an X11 run names the
    // touchscreen unless the test has its devices found.
    if (name_touchscreen_ && std::find(args.begin(), args.end(), "--touchscreen") == args.end() &&
        std::find(args.begin(), args.end(), "-i") == args.end()) {
        command.argv.insert(command.argv.end(), {"--touchscreen", named_touchscreen});
    }
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = path_;
    command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
    // A continuous run gets a runtime folder of its own, where it listens for
    // control, unless the test names another; --oneshot never listens, and
    // its tests choose its Wayland environment to the variable.
    const bool oneshot = std::find(args.begin(), args.end(), "--oneshot") != args.end() ||
                         std::find(args.begin(), args.end(), "-O") != args.end();
    if (!oneshot && std::none_of(extra_env.begin(), extra_env.end(), [](const std::string& variable) {
            return variable.starts_with("XDG_RUNTIME_DIR=");
        })) {
        command.env.push_back("XDG_RUNTIME_DIR=" + runtime_dir().string());
    }
    return command;
}

// WAYLAND_DISPLAY is the only extra variable, so command() still adds the runtime folder unless
// `args` hold --oneshot or -O.
Command StubDesktop::wayland_command(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--sleep", "5"});
    return command(args, {wayland_display()});
}

// Giving a folder to another user takes root's privileges; without them the chown fails and this
// throws. The folders are changed when the command is built, not when it starts.
Command StubDesktop::command_as_nobody(const std::vector<std::string>& args) const {
    // mkdtemp makes the folder private; the stubs must append to their log.
    fs::permissions(dir_.path(), fs::perms::all);
    // Append mode creates a missing log and keeps the records of an existing one. The file must
    // exist before its mode can be changed.
    std::ofstream(log_, std::ios::app).flush();
    fs::permissions(log_, fs::perms::all);
    // A runtime folder is its user's own.
    if (::chown(runtime_dir().c_str(), 65534, 65534) != 0) {
        throw std::runtime_error("cannot hand " + runtime_dir().string() + " to user 65534");
    }
    Command command = this->command(args);
    // setpriv replaces itself with what follows `--`, so the process id a test holds is the
    // daemon's and not a wrapper's.
    command.argv.insert(command.argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return command;
}

Invocations StubDesktop::calls_of(const std::string& program) const {
    Invocations calls;
    // invocations() builds a new list from the log, so matching calls can be moved out of it. A
    // record's first word is the stub's or the hook's name.
    for (auto& call : invocations()) {
        if (!call.empty() && call[0] == program) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<std::string> StubDesktop::rotations() const {
    std::vector<std::string> words;
    for (const auto& call : calls_of("xrandr")) {
        // A turn is exactly three words, `xrandr -o left` for example; a bare listing call has one
        // word and is passed over.
        if (call.size() == 3 && call[1] == "-o") {
            words.push_back(call[2]);
        }
    }
    return words;
}

void StubDesktop::clear_log() const {
    // A missing log is no error here, and the next record creates the file again because the stubs
    // append with `>>`.
    fs::remove(log_);
}

std::vector<std::string> keyboard_commands(const StubDesktop& scene) {
    std::vector<std::string> commands;
    for (const auto& call : scene.calls_of("swaymsg")) {
        // Of the five words, those at index 2 and 4 are kept and the one between them is dropped.
        if (call.size() == 5 && call[1] == "input") {
            commands.push_back(call[2] + " " + call[4]);
        }
    }
    return commands;
}

std::vector<int> descriptors_of(int pid) {
    std::vector<int> fds;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        fds.push_back(std::stoi(entry.path().filename().string()));
    }
    // /proc promises no useful order, so sorting is what lets two lists be compared entry by
    // entry.
    std::sort(fds.begin(), fds.end());
    return fds;
}

char state_of(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is taken. In `4242 (tavo) S 1` it is at index 10 and the state letter at 12.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

long blocked_in(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number;
}

bool pausing(int pid) {
    return children_of(pid).empty() && blocked_in(pid) == SYS_ppoll;
}

long read_calls(int pid) {
    std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
    std::string key;
    long value = 0;
    // The file is made of pairs, so each round takes one word and one number; the word keeps its
    // colon.
    while (io >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return -1;
}

long status_kib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Matching at the start of the line with the colon keeps voluntary_ctxt_switches apart
        // from its nonvoluntary_ twin. stol() skips the blanks and stops at the unit, so `VmRSS:
        // 5120 kB` gives 5120; plain counts work as well.
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

bool signal_pending(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Both labels are seven characters long, so the rest is the mask, in hexadecimal with bit
        // n-1 for signal n. 4000 is bit 14, signal 15, SIGTERM.
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            std::stoull(line.substr(7), nullptr, 16) != 0) {
            return true;
        }
    }
    return false;
}

bool stays_silent(int pid) {
    // The switch counts also show a wake-up that reads nothing before the process goes back to
    // sleep.
    const auto activity = [pid] {
        return std::pair{read_calls(pid),
                         status_kib(pid, "voluntary_ctxt_switches") + status_kib(pid, "nonvoluntary_ctxt_switches")};
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = activity();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A process that has gone has no figures (-1) and proves nothing.
    return before.first >= 0 && activity() == before;
}

ProcessResult validate_sway_config(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    // The folder lasts until this function returns, and run_command() waits for sway to end, so
    // the configuration outlives its reader.
    const TempDir folder;
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path config = folder / "config";
    write_file(config, text);
    fs::permissions(config, fs::perms::all);
    const fs::path runtime = folder / "run";
    fs::create_directory(runtime);
    if (::chown(runtime.c_str(), 65534, 65534) != 0) {
        throw std::runtime_error("cannot hand " + runtime.string() + " to user 65534");
    }
    return run_command({{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/sway",
                         "--validate", "--config", config.string()},
                        {"PATH=/usr/bin:/bin", "HOME=" + folder.path().string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                         "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1"}});
}

} // namespace tavo::test
