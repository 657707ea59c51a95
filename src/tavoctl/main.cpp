// SPDX-License-Identifier: MIT
// tavoctl: tells running tavo daemons to lock or unlock rotation and to
// force tablet or laptop mode, and shows their status once or as a stream
// (for status bars).
#include "base/exit.hpp"
#include "base/standard_streams.hpp"
#include "control/control_client.hpp"
#include "control/control_paths.hpp"
#include "control/control_protocol.hpp"
#include "control/status_text.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tavo::ControlConnection;
using tavo::DaemonSocket;

constexpr std::string_view version_text = "tavoctl 1.0.1";
// A lock to an orientation runs the daemon's hooks first; give them time,
// but do not hang a keybinding for ever on a daemon that is stuck (neither
// for its answer nor for a place in its queue).
constexpr std::chrono::milliseconds answer_timeout{30000};

enum class Output { human, json, waybar };

struct Request {
    std::string line; ///< what is sent: "status", "lock left" ...
    Output output = Output::human;
    std::optional<std::string> display;
    bool watch = false;
};

/// One line on standard error. Display names and the daemon's texts come
/// from outside: their control characters are escaped, as tavo's own are.
void complain(const std::string& text) {
    std::fprintf(stderr, "tavoctl: %s\n", tavo::escape_control_text(text).c_str());
    std::fflush(stderr);
}

// What main found of the standard descriptors: a closed standard output has
// /dev/null in its place, so that no socket takes it, and nothing printed
// arrives.
tavo::StandardStreams standard_streams;

/// Prints one line and flushes it at once (a bar reads a pipe). False when
/// standard output is gone.
bool print_line(const std::string& line) {
    return !tavo::write_standard_output(standard_streams, line + "\n");
}

/// Prints one answer line as `request` wants it; false when it was an error
/// (said on standard error) or standard output failed.
bool show_answer(const Request& request, const DaemonSocket& daemon, const std::string& line, bool& output_failed) {
    auto answer = tavo::parse_answer(line);
    if (const auto* error = std::get_if<tavo::ErrorText>(&answer)) {
        complain(daemon.display + ": " + error->text);
        return false;
    }
    const auto& status = std::get<tavo::DaemonStatus>(answer);
    std::string text;
    switch (request.output) {
    // The JSON forms escape control characters themselves.
    case Output::human: text = tavo::escape_control_text(tavo::status_line(status)); break;
    case Output::json: text = tavo::status_json(status); break;
    case Output::waybar: text = tavo::waybar_line(status); break;
    }
    if (!print_line(text)) {
        output_failed = true;
        return false;
    }
    return true;
}

struct Connected {
    DaemonSocket daemon;
    ControlConnection connection;
};

/// Exit status of one request to every daemon in `connected`, in order.
int ask_each(const Request& request, std::vector<Connected>& connected) {
    int status = tavo::exit_success;
    bool output_failed = false;
    for (auto& [daemon, connection] : connected) {
        if (!connection.send_line(request.line)) {
            // A daemon with every place taken says so and closes: its line
            // is the reason, not that it went away.
            if (const auto refusal = connection.last_words(answer_timeout)) {
                (void)show_answer(request, daemon, *refusal, output_failed);
            } else {
                complain(daemon.display + ": the daemon went away");
            }
            status = tavo::exit_startup_error;
            if (output_failed) {
                complain("cannot write to standard output");
                return tavo::exit_startup_error;
            }
            continue;
        }
        auto line = connection.read_line(answer_timeout);
        if (!line) {
            complain(daemon.display + ": " + line.error());
            status = tavo::exit_startup_error;
        } else if (!line.value()) {
            complain(daemon.display + ": the daemon closed the connection without an answer");
            status = tavo::exit_startup_error;
        } else if (!show_answer(request, daemon, *line.value(), output_failed)) {
            status = tavo::exit_startup_error;
        }
        if (output_failed) {
            complain("cannot write to standard output");
            return tavo::exit_startup_error;
        }
    }
    return status;
}

/// Streams every daemon's changes until all of them have ended (status 0).
int watch_all(const Request& request, std::vector<Connected>& connected) {
    // One entry for each connection, in its order: a daemon gone before the
    // request is skipped (a negative descriptor), not shifted onto the next.
    std::vector<pollfd> polled;
    std::size_t open = 0;
    int status = tavo::exit_success;
    bool output_failed = false;
    for (auto& [daemon, connection] : connected) {
        const bool sent = connection.send_line(request.line);
        open += sent ? 1 : 0;
        polled.push_back(pollfd{.fd = sent ? connection.fd() : -1, .events = POLLIN, .revents = 0});
        if (!sent) {
            // One gone before the request is skipped; one that refused says why.
            if (const auto refusal = connection.last_words(answer_timeout)) {
                (void)show_answer(request, daemon, *refusal, output_failed);
                status = tavo::exit_startup_error;
            }
            if (output_failed) {
                return tavo::exit_startup_error;
            }
        }
    }
    while (open > 0) {
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            complain(tavo::os_error("waiting for the daemons failed", errno));
            return tavo::exit_startup_error;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents == 0 || polled[i].fd < 0) {
                continue;
            }
            auto& [daemon, connection] = connected[i];
            // Data is there or the connection ended: reading cannot hang.
            // One read may bring several lines (a turn and a lock come back
            // to back); all are shown now, since poll will not tell of them.
            do {
                auto line = connection.read_line(std::nullopt);
                if (!line || !line.value()) {
                    polled[i].fd = -1;
                    --open;
                    break;
                }
                if (!show_answer(request, daemon, *line.value(), output_failed)) {
                    if (output_failed) {
                        return tavo::exit_startup_error;
                    }
                    status = tavo::exit_startup_error;
                }
            } while (connection.has_buffered_line());
        }
    }
    return status;
}

int run(const Request& request) {
    const auto folder = tavo::control_folder(std::getenv("XDG_RUNTIME_DIR"), false);
    if (!folder) {
        complain("no control socket: " + folder.error());
        return tavo::exit_startup_error;
    }
    std::vector<DaemonSocket> daemons;
    if (request.display) {
        const auto path = tavo::control_socket_path(folder.value().path, *request.display);
        if (!path) {
            complain(path.error());
            return tavo::exit_startup_error;
        }
        daemons.push_back(DaemonSocket{*request.display, path.value()});
    } else {
        daemons = tavo::list_daemon_sockets(folder.value().path);
    }
    std::vector<Connected> connected;
    int status = tavo::exit_success;
    for (auto& daemon : daemons) {
        auto connection = ControlConnection::connect(daemon.path, answer_timeout);
        if (!connection) {
            complain(connection.error());
            status = tavo::exit_startup_error;
        } else if (!connection.value()) {
            continue;
        } else if (const auto untrusted =
                       tavo::untrusted_peer(*connection.value(), folder.value().owner, daemon.path)) {
            complain(*untrusted + "; nothing was sent");
            status = tavo::exit_startup_error;
        } else {
            connected.push_back(Connected{std::move(daemon), std::move(*connection.value())});
        }
    }
    if (connected.empty()) {
        if (status == tavo::exit_success) {
            complain(request.display ? "tavo is not running for display " + *request.display : "tavo is not running");
        }
        return tavo::exit_startup_error;
    }
    const int asked = request.watch ? watch_all(request, connected) : ask_each(request, connected);
    return asked != tavo::exit_success ? asked : status;
}

/// The command line, its commands and the values they fill. CLI11 writes
/// into the members while it parses, so it stays where it was made.
struct CommandLine {
    CLI::App app{"Lock and unlock tavo's screen rotation, force its tablet mode, and show its status."};
    std::string display;
    bool json = false;
    std::string orientation;
    bool waybar = false;
    std::string tablet_mode;
    CLI::App* status = nullptr;
    CLI::App* lock = nullptr;
    CLI::App* unlock = nullptr;
    CLI::App* toggle = nullptr;
    CLI::App* watch = nullptr;
    CLI::App* tablet = nullptr;

    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    [[nodiscard]] bool has_command() const {
        return status->parsed() || lock->parsed() || unlock->parsed() || toggle->parsed() || watch->parsed() ||
               tablet->parsed();
    }
};

CommandLine::CommandLine() {
    app.name("tavoctl");
    app.set_version_flag("-V,--version", std::string(version_text));
    app.require_subcommand(0, 1);
    app.add_option("-d,--display", display, "Talk to the daemon of this display only (default: every daemon)");

    status = app.add_subcommand("status", "Print each daemon's status line");
    status->add_flag("--json", json, "Print the status objects, one JSON object a line");
    lock = app.add_subcommand("lock", "Lock rotation, first turning to ORIENTATION if one is given");
    lock->add_option("ORIENTATION", orientation, "normal, left, inverted or right")
        ->check(CLI::IsMember({"normal", "left", "inverted", "right"}));
    unlock = app.add_subcommand("unlock", "Unlock rotation (the screen follows the sensor again)");
    toggle = app.add_subcommand("toggle", "Lock when unlocked, unlock when locked");
    watch = app.add_subcommand("watch", "Print the status now and at every change, until the daemon ends");
    watch->add_flag("--waybar", waybar, "Print lines for a waybar custom module (return-type json)");
    tablet = app.add_subcommand(
        "tablet", "Force tablet mode (on) or laptop mode (off) for --tablet-mode-only, or give it back to its source "
                  "(auto); remembered across restarts");
    tablet->add_option("MODE", tablet_mode, "on, off or auto")->required()->check(CLI::IsMember({"on", "off", "auto"}));
    for (CLI::App* command : {status, lock, unlock, toggle, watch, tablet}) {
        // --display may also come after the command.
        command->fallthrough();
    }
    // A word that is no command is said as such below, not as a missing one.
    app.allow_extras();
}

/// The status to exit with when the line parsed names no command, or words
/// that none takes; nothing when it asks for one request.
std::optional<int> command_problem(const CommandLine& line) {
    if (!line.has_command()) {
        const std::vector<std::string> rest = line.app.remaining();
        const std::string problem = rest.empty() ? "a command is required" : "unknown command \"" + rest.front() + "\"";
        std::fprintf(stderr,
                     "%s (status, lock, unlock, toggle, watch, tablet)\nRun with --help for more information.\n",
                     problem.c_str());
        return tavo::exit_usage_error;
    }
    if (!line.app.remaining().empty()) {
        std::fprintf(stderr, "The following argument was not expected: %s\nRun with --help for more information.\n",
                     line.app.remaining().front().c_str());
        return tavo::exit_usage_error;
    }
    return std::nullopt;
}

/// The request line and its output for the one command parsed.
Request request_of(const CommandLine& line) {
    Request request;
    if (line.app.count("--display") > 0) {
        request.display = line.display;
    }
    if (line.status->parsed()) {
        request.line = "status";
        request.output = line.json ? Output::json : Output::human;
    } else if (line.lock->parsed()) {
        request.line = line.orientation.empty() ? "lock" : "lock " + line.orientation;
    } else if (line.unlock->parsed()) {
        request.line = "unlock";
    } else if (line.toggle->parsed()) {
        request.line = "toggle";
    } else if (line.tablet->parsed()) {
        request.line = "tablet " + line.tablet_mode;
    } else {
        request.line = "watch";
        request.watch = true;
        request.output = line.waybar ? Output::waybar : Output::human;
    }
    return request;
}

/// The request the command line asks for, or the status to exit with.
std::variant<Request, int> parse(int argc, char** argv, const tavo::StandardStreams& streams) {
    CommandLine line;
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version succeed only if their text arrived.
        std::ostringstream output;
        if (line.app.exit(error, output) != 0) {
            return tavo::exit_usage_error;
        }
        if (const auto failure = tavo::write_standard_output(streams, output.str())) {
            complain(failure->text);
            return tavo::exit_startup_error;
        }
        return tavo::exit_success;
    }
    if (const auto status = command_problem(line)) {
        return *status;
    }
    return request_of(line);
}

} // namespace

int main(int argc, char** argv) {
    // A bar that goes away closes our standard output: end with an error
    // status instead of dying of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const auto streams = tavo::open_closed_standard_streams();
    if (!streams) {
        complain(streams.error());
        return tavo::exit_startup_error;
    }
    standard_streams = streams.value();
    const auto parsed = parse(argc, argv, standard_streams);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    return run(std::get<Request>(parsed));
}
