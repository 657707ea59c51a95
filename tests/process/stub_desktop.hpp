// An X11 desktop made of recording stubs, for the fault, soak and memcheck
// runs: pidof answers for Xorg, xrandr lists a configurable listing and
// records "-o" calls, xinput records; the daemon gets a clean environment.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavo::test {

/// The laptop panel line of an xrandr listing, with `rotation_word` ("left ",
/// "" ...) before the list of rotations.
std::string xrandr_panel_line(const std::string& display, const std::string& rotation_word);

/// A fake sensor and stub programs in one temporary folder.
class StubX11Desktop {
public:
    /// The sensor starts upright; xrandr lists eDP-1 without rotation word.
    StubX11Desktop();

    /// What xrandr prints when run without arguments.
    void set_listing(const std::string& listing) const;
    /// tavo with `args` (after --device <the fake sensor> unless they name a
    /// device), with PATH as the
    /// only environment variable (`extra_env` adds more).
    [[nodiscard]] Command command(const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_env = {}) const;
    /// The same, run as user and group 65534 (the folder is opened up for it).
    [[nodiscard]] Command command_as_nobody(const std::vector<std::string>& args) const;
    /// The words after "-o" of every xrandr call so far, in order.
    [[nodiscard]] std::vector<std::string> rotations() const;
    /// Every stub call so far, in order.
    [[nodiscard]] std::vector<std::vector<std::string>> invocations() const;

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    [[nodiscard]] const FakeSensor& sensor() const { return sensor_; }
    [[nodiscard]] std::filesystem::path axis_file(char axis) const;

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path log_;
    FakeSensor sensor_;
};

/// Process ids of the direct children of `pid` (from /proc).
std::vector<int> children_of(int pid);
/// Open descriptors of `pid`: the entries of /proc/<pid>/fd.
std::vector<int> descriptors_of(int pid);
/// A field of /proc/<pid>/status in kibibytes ("VmRSS", "VmHWM"); -1 if absent.
long status_kib(int pid, const std::string& field);

} // namespace tavo::test
