// SPDX-License-Identifier: MIT
// Real compositors for the process-level tests, each headless in a folder of
// its own and stopped when the test ends: phoc as the screen (it offers
// output management), sway as an unprivileged user (sway refuses root) for
// `pidof sway` and its IPC, weston as a compositor without output
// management, and wtype as a real keyboard on sway.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavo::test {

/// The first of `programs` not found in the system's program folders, or
/// empty when all are there; tests skip with it rather than fail obscurely.
std::optional<std::string> missing_program(const std::vector<std::string>& programs);

/// A started compositor: its folder, its process, stopped by SIGTERM (SIGKILL
/// if it lingers) on destruction.
class Compositor {
public:
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    virtual ~Compositor();

    /// The folder used as its XDG_RUNTIME_DIR.
    [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    /// The full path of its Wayland socket.
    [[nodiscard]] const std::filesystem::path& wayland_socket() const { return wayland_socket_; }
    [[nodiscard]] pid_t pid() const { return process_->pid(); }
    /// XDG_RUNTIME_DIR and WAYLAND_DISPLAY (a relative name) for a client.
    [[nodiscard]] std::vector<std::string> client_env() const;

protected:
    /// `unprivileged`: the folder belongs to user 65534 and the program runs
    /// as that user.
    explicit Compositor(bool unprivileged);
    /// Starts argv with the headless wlroots settings and waits until a socket
    /// whose name `socket_name` accepts appears and a client there is
    /// answered; throws if not.
    void start(std::vector<std::string> argv, const std::function<bool(const std::string&)>& socket_name);
    [[nodiscard]] const TempDir& dir() const { return dir_; }

private:
    bool unprivileged_;
    TempDir dir_;
    std::filesystem::path runtime_dir_;
    std::filesystem::path wayland_socket_;
    std::unique_ptr<RunningProcess> process_;
};

/// phoc as root with one output, HEADLESS-1 (1280x720), transform normal.
class Phoc final : public Compositor {
public:
    /// `named`: the program name it runs under (through a link to phoc), which
    /// is what /proc/<pid>/comm and pidof see: "sway" makes it the screen of
    /// a sway session (sway's own outputs cannot be turned here).
    explicit Phoc(const std::string& named = "phoc");
    /// What wlr-randr reports as HEADLESS-1's transform: "normal", "90", ...
    [[nodiscard]] std::string transform() const;
    /// Turns HEADLESS-1 with wlr-randr ("normal", "90", "180", "270").
    void set_transform(const std::string& transform) const;

private:
    [[nodiscard]] ProcessResult wlr_randr(std::vector<std::string> args) const;
};

/// sway 1.7 as user 65534 with an empty configuration.
class Sway final : public Compositor {
public:
    Sway();
    /// Its IPC socket, sway-ipc.65534.<pid>.sock, for SWAYSOCK.
    [[nodiscard]] std::filesystem::path ipc_socket() const;
};

/// weston as user 65534: Wayland without wlr-output-management.
class Weston final : public Compositor {
public:
    Weston();
};

/// A virtual keyboard on sway (wtype waiting to type), present in sway's
/// input list until destroyed.
class VirtualKeyboard {
public:
    explicit VirtualKeyboard(const Sway& sway);

private:
    std::unique_ptr<RunningProcess> wtype_;
};

} // namespace tavo::test
