/*
 * Builds the command lines and stub programs that let a run be watched without a real display.
 * Each stub writes its calls to one shared log, and the query methods read that log back afresh on
 * every call, so a test can poll them while the daemon runs. The free functions at the end read a
 * live process's state from /proc.
 */
#include "stub_desktop.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace tavo::test {

// The word must bring its own trailing space: "left " gives "+0+0 left (normal", and "" gives
// "+0+0 (normal".
std::string xrandr_panel_line(const std::string& display, const std::string& rotation_word) {
    return display + " connected primary 1920x1080+0+0 " + rotation_word +
           "(normal left inverted right x axis y axis) 309mm x 174mm";
}

StubX11Desktop::StubX11Desktop()
    : bin_(dir_ / "bin"), log_(dir_ / "stubs.log"), sensor_(dir_ / "sys") {
    fs::create_directories(bin_);
    write_recording_stub(bin_, "pidof", log_, "4242\n");
    set_listing(xrandr_panel_line("eDP-1", "") + "\n");
    write_recording_stub(bin_, "xinput", log_);
}

void StubX11Desktop::set_listing(const std::string& listing) const {
    write_recording_stub(bin_, "xrandr", log_, listing);
}

Command StubX11Desktop::command(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) const {
    Command command;
    command.argv = {TAVO_BINARY};
    if (std::find(args.begin(), args.end(), "--device") == args.end()) {
        command.argv.insert(command.argv.end(), {"--device", sensor_.pattern()});
    }
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {path_with(bin_)};
    command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
    return command;
}

Command StubX11Desktop::command_as_nobody(const std::vector<std::string>& args) const {
    // mkdtemp makes the folder private; the stubs must append to their log.
    fs::permissions(dir_.path(), fs::perms::all);
    // Opening for append creates the log if no stub has run yet and keeps earlier records; setting
    // permissions on a missing file would throw.
    std::ofstream(log_, std::ios::app).flush();
    fs::permissions(log_, fs::perms::all);
    Command command = this->command(args);
    command.argv.insert(command.argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return command;
}

std::vector<std::string> StubX11Desktop::rotations() const {
    std::vector<std::string> words;
    for (const auto& call : invocations()) {
        // A bare listing call has no "-o" and is skipped; xrandr -o left adds "left".
        if (call.size() == 3 && call[0] == "xrandr" && call[1] == "-o") {
            words.push_back(call[2]);
        }
    }
    return words;
}

std::vector<std::vector<std::string>> StubX11Desktop::invocations() const {
    return fs::exists(log_) ? read_invocations(log_) : std::vector<std::vector<std::string>>{};
}

fs::path StubX11Desktop::axis_file(char axis) const {
    return sensor_.device_dir() / (std::string("in_accel_") + axis + "_raw");
}

std::vector<int> children_of(int pid) {
    std::vector<int> children;
    // A process that has already gone gives an empty list instead of an exception.
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        // The kernel lists children per thread, so every task has to be read to find them all.
        std::ifstream in(task.path() / "children");
        int child = 0;
        while (in >> child) {
            children.push_back(child);
        }
    }
    return children;
}

std::vector<int> descriptors_of(int pid) {
    std::vector<int> fds;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        fds.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

long status_kib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon stops a field from matching a longer name. For "VmRSS: 1234 kB", stol skips
        // the blanks, stops at the unit and returns 1234.
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

} // namespace tavo::test
