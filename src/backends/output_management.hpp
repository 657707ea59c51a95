// SPDX-License-Identifier: MIT
// The compositor's outputs as wlr-output-management announces them: a record
// for each head it currently has, the serial a configuration must quote, the
// head to turn, and the one configuration in flight. The event handlers keep
// it current; nothing else writes it.
#pragma once

#include "base/tavo.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_registry;
struct zwlr_output_configuration_head_v1;
struct zwlr_output_configuration_v1;
struct zwlr_output_head_v1;
struct zwlr_output_manager_v1;
struct zwlr_output_mode_v1;

namespace tavo {

class OutputManagement;

/// One head the compositor announced and has not finished; its listener's
/// data. Dropped, with its modes, when the compositor sends finished.
struct HeadRecord {
    OutputManagement* owner = nullptr;
    zwlr_output_head_v1* proxy = nullptr;
    zwlr_output_manager_v1* manager = nullptr; ///< the manager that announced it
    std::string name;
    bool enabled = false;               ///< as last reported (absent counts as off)
    std::optional<Transform> transform; ///< as last reported, 0 to 7
    std::vector<zwlr_output_mode_v1*> modes;
};

/// The compositor's answer to a configuration.
enum class Verdict { succeeded, failed, cancelled };

/// A configuration sent and not yet forgotten; its listener's data.
struct PendingConfiguration {
    zwlr_output_configuration_v1* proxy = nullptr; ///< null once answered (destroyed)
    std::vector<zwlr_output_configuration_head_v1*> heads;
    std::optional<Verdict> verdict;
};

/// The record the handlers update. Lives where it is made (the listeners
/// point at it); destroying it destroys every proxy client-side only.
class OutputManagement {
public:
    /// `display` is the --display value, the name of the head to turn.
    explicit OutputManagement(std::string display_name) : display(std::move(display_name)) {}
    ~OutputManagement();
    OutputManagement(const OutputManagement&) = delete;
    OutputManagement& operator=(const OutputManagement&) = delete;

    /// Takes the registry (created on the private queue) and binds every
    /// zwlr_output_manager_v1 it announces, at most at version 4.
    void watch(wl_registry* registry);

    /// The latest transform of the head named `display`.
    [[nodiscard]] std::optional<Transform> reported_transform() const;
    /// What to tell a user whose `display` cannot be read: the outputs there
    /// are, or why the one named reports nothing. Empty when it reports.
    [[nodiscard]] std::string display_hint() const;

    /// Creates and applies one configuration: the target head enabled with
    /// `transform`, every other head of the held manager as last reported
    /// (compositors refuse a configuration that leaves one out). Needs
    /// `output_manager`, `serial` and `head`. The verdict lands in
    /// `configuration`. `between_requests` runs after every 128 requests
    /// (at most 2 KiB of them), to write them out before more are made; it
    /// must not dispatch events, and may throw.
    void send_configuration(Transform transform, const std::function<void()>& between_requests);
    /// Forgets the configuration, sending destroy when it was not answered.
    void drop_configuration();

    /// Throws FatalError for what a handler met and could not raise through
    /// libwayland's frames (a transform outside the enumeration).
    void raise_handler_failures() const;

    const std::string display;
    /// The serial of the latest done event.
    std::optional<std::uint32_t> serial;
    /// The latest announced head named `display` that is not finished, or null.
    HeadRecord* head = nullptr;
    /// The latest announced output manager that is not finished, or null.
    zwlr_output_manager_v1* output_manager = nullptr;
    /// Every head announced and not finished, in announcement order.
    std::list<HeadRecord> heads;
    std::vector<zwlr_output_manager_v1*> managers;
    std::unique_ptr<PendingConfiguration> configuration;
    wl_registry* registry = nullptr;
    /// A transform above 7 seen in a handler; raised once the dispatch returns.
    std::optional<std::int32_t> invalid_transform;
};

} // namespace tavo
