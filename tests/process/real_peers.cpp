// SPDX-License-Identifier: MIT
#include "real_peers.hpp"

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo::test {

namespace {

// Serves as user and group id alike. The setpriv options in Compositor::start spell the same
// number out, so the two must change together.
constexpr uid_t nobody = 65534;
// The same four folders that missing_program searches, so what it finds there can also be started
// by name.
const std::string system_path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

} // namespace

std::optional<std::string> missing_program(const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        bool found = false;
        for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            // Once a folder has the program, the short circuit skips the remaining checks. The
            // file must be executable, not merely present.
            found = found || ::access((fs::path(folder) / program).c_str(), X_OK) == 0;
        }
        if (!found) {
            return program;
        }
    }
    return std::nullopt;
}

// `dir_` is declared before `runtime_dir_` and so exists when the path is built from it; swapping
// the two members would break this.
Compositor::Compositor(bool unprivileged) : unprivileged_(unprivileged), runtime_dir_(dir_ / "run") {
    fs::create_directory(runtime_dir_);
    // Replacing the mode sets exactly 0700, whatever the umask left after the folder was created.
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    if (unprivileged_) {
        // The unprivileged compositor must pass through our folder and own its
        // runtime folder, which stays closed to others as Wayland expects.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::replace);
        // Giving a folder to another user takes root's rights, so the unprivileged compositors can
        // only be set up by a test that runs as root.
        if (::chown(runtime_dir_.c_str(), nobody, nobody) != 0) {
            throw std::runtime_error("chown " + runtime_dir_.string() + " failed");
        }
    }
}

// Also runs when a derived constructor throws from start(), since the base is complete by then; a
// compositor that made no socket is thus still stopped. `process_` is empty if none was ever
// started.
Compositor::~Compositor() {
    if (process_) {
        process_->send_signal(SIGTERM);
        process_->wait(std::chrono::seconds(5));
    }
}

std::vector<std::string> Compositor::client_env() const {
    return {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "WAYLAND_DISPLAY=" + wayland_socket_.filename().string()};
}

void Compositor::start(std::vector<std::string> argv, const std::function<bool(const std::string&)>& socket_name) {
    if (unprivileged_) {
        // setpriv replaces itself with the program that follows, so pid() is the compositor's own
        // pid, which Sway::ipc_socket relies on.
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    Command command{argv,
                    {system_path, "XDG_RUNTIME_DIR=" + runtime_dir_.string(), "HOME=" + runtime_dir_.string(),
                     "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}};
    // phoc, which a test stops (SIGSTOP) to play a frozen compositor. Not
    // the others: setpriv's change of user drops the signal that would end
    // them with the test, and in the test's group a Ctrl-C still does.
    command.own_group = !unprivileged_;
    process_ = std::make_unique<RunningProcess>(command);
    const bool ready = wait_until(
        [&] {
            // With an error code, a folder that cannot be opened or an entry that vanishes counts
            // as no match, and the next poll looks again.
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(runtime_dir_, ignored)) {
                // The socket test matters for names matched by prefix: libwayland puts a lock file
                // such as wayland-1.lock beside wayland-1, and Sway's test would accept both.
                if (entry.is_socket(ignored) && socket_name(entry.path().filename().string())) {
                    wayland_socket_ = entry.path();
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20));
    if (!ready) {
        throw std::runtime_error(argv.at(0) + " made no Wayland socket: " + process_->err_so_far());
    }
    // The socket comes before the compositor serves it: on a loaded machine
    // seconds before, longer than a client's limit. wlr-randr ends once it is
    // answered, also by a compositor without output management.
    std::vector<std::string> env = client_env();
    // client_env() has no PATH, and wlr-randr is started by its bare name.
    env.push_back(system_path);
    // Only the timeout counts. A failing exit status is still an answer, and Weston, without
    // output management, gives no better one.
    if (run_command(Command{{"wlr-randr"}, env, std::chrono::seconds(60)}).timed_out) {
        throw std::runtime_error(argv.at(0) + " made its socket but answers no client: " + process_->err_so_far());
    }
}

Phoc::Phoc(const std::string& named) : Compositor(false) {
    std::string program = "phoc";
    // Under its own name phoc is found through PATH and needs no link.
    if (named != program) {
        const fs::path link = dir() / named;
        fs::create_symlink("/usr/bin/phoc", link);
        program = link.string();
    }
    start({program}, [](const std::string& name) { return name == "wayland-0"; });
}

ProcessResult Phoc::wlr_randr(std::vector<std::string> args) const {
    std::vector<std::string> env = client_env();
    env.push_back(system_path);
    args.insert(args.begin(), "wlr-randr");
    return run_command(Command{args, env});
}

void Phoc::set_transform(const std::string& transform) const {
    const ProcessResult result = wlr_randr({"--output", "HEADLESS-1", "--transform", transform});
    if (result.exit_status != 0) {
        throw std::runtime_error("wlr-randr could not turn phoc: " + result.err);
    }
}

// Takes the rest of the line after the first label, enough with a single output: "Transform: 90"
// gives "90". Without a label the whole output is returned, so that a failed comparison prints it.
std::string Phoc::transform() const {
    const ProcessResult result = wlr_randr({});
    const std::string label = "Transform: ";
    const auto at = result.out.find(label);
    if (at == std::string::npos) {
        return "no transform in: " + result.out + result.err;
    }
    const auto start = at + label.size();
    return result.out.substr(start, result.out.find('\n', start) - start);
}

Sway::Sway() : Compositor(true) {
    const fs::path config = dir() / "empty.config";
    write_file(config, "");
    // The test's user writes the file and user 65534 reads it, which takes read permission here
    // besides the passage through the folder that the base constructor grants.
    fs::permissions(config, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    start({"sway", "-c", config.string()}, [](const std::string& name) { return name.rfind("wayland-", 0) == 0; });
    // start() waits for the Wayland socket alone; the IPC socket is a second one that clients of
    // swaymsg need.
    if (!wait_until([&] { return fs::exists(ipc_socket()); })) {
        throw std::runtime_error("sway made no IPC socket");
    }
}

fs::path Sway::ipc_socket() const {
    return runtime_dir() / ("sway-ipc." + std::to_string(nobody) + "." + std::to_string(pid()) + ".sock");
}

Weston::Weston() : Compositor(true) {
    start({"weston", "--backend=headless-backend.so", "--socket=wayland-w"},
          [](const std::string& name) { return name == "wayland-w"; });
}

VirtualKeyboard::VirtualKeyboard(const Sway& sway) {
    // wtype keeps its virtual keyboard while it waits to type; it is killed
    // long before the wait ends.
    wtype_ = std::make_unique<RunningProcess>(
        Command{{"wtype", "-s", "600000", "x"}, {system_path, "WAYLAND_DISPLAY=" + sway.wayland_socket().string()}});
    const Command listing{{"swaymsg", "-t", "get_inputs", "--raw"},
                          {system_path, "SWAYSOCK=" + sway.ipc_socket().string()}};
    // The constructor returns only once sway lists the keyboard, so a test can rely on it being
    // there from its first line.
    if (!wait_until([&] { return run_command(listing).out.find("\"keyboard\"") != std::string::npos; })) {
        throw std::runtime_error("sway lists no keyboard: " + wtype_->err_so_far());
    }
}

} // namespace tavo::test
