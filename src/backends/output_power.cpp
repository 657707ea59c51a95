// SPDX-License-Identifier: MIT
#include "backends/output_power.hpp"

#include "wlr-output-power-management-unstable-v1-client-protocol.h"
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace tavo {

namespace {

/// wl_output names its output from version 4 on; older ones cannot be told apart.
constexpr std::uint32_t named_output_version = 4;

OutputPower& power_of(void* data) {
    return *static_cast<OutputPower*>(data);
}

/// Releases the output's proxy (release exists from version 3 on, and only
/// version 4 is bound); `send` false: only client-side (the connection is going).
void drop_output(OutputPower& power, std::list<NamedOutput>::iterator output, bool send) {
    if (power.powered == &*output) {
        power.forget_power();
    }
    send ? wl_output_release(output->proxy) : wl_output_destroy(output->proxy);
    power.outputs.erase(output);
}

// zwlr_output_power_v1: data points to the OutputPower.

void power_handle_mode(void* data, zwlr_output_power_v1* /*power*/, std::uint32_t mode) {
    power_of(data).set_off(mode == ZWLR_OUTPUT_POWER_V1_MODE_OFF);
}

// The output cannot be power-managed (or is gone): as if always on.
void power_handle_failed(void* data, zwlr_output_power_v1* /*power*/) {
    OutputPower& power = power_of(data);
    if (power.powered != nullptr) {
        power.powered->power_failed = true;
    }
    power.forget_power();
}

const zwlr_output_power_v1_listener power_listener = {
    .mode = power_handle_mode,
    .failed = power_handle_failed,
};

// wl_output: data points to the NamedOutput. Only the name matters.

void output_handle_geometry(void* /*data*/, wl_output* /*output*/, std::int32_t /*x*/, std::int32_t /*y*/,
                            std::int32_t /*physical_width*/, std::int32_t /*physical_height*/,
                            std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
                            std::int32_t /*transform*/) {}
void output_handle_mode(void* /*data*/, wl_output* /*output*/, std::uint32_t /*flags*/, std::int32_t /*width*/,
                        std::int32_t /*height*/, std::int32_t /*refresh*/) {}
void output_handle_done(void* /*data*/, wl_output* /*output*/) {}
void output_handle_scale(void* /*data*/, wl_output* /*output*/, std::int32_t /*factor*/) {}

void output_handle_name(void* data, wl_output* /*output*/, const char* name) {
    auto& output = *static_cast<NamedOutput*>(data);
    output.name = name;
    output.owner->ask_for_power();
}

void output_handle_description(void* /*data*/, wl_output* /*output*/, const char* /*description*/) {}

const wl_output_listener output_listener = {
    .geometry = output_handle_geometry,
    .mode = output_handle_mode,
    .done = output_handle_done,
    .scale = output_handle_scale,
    .name = output_handle_name,
    .description = output_handle_description,
};

// wl_registry: data points to the OutputPower.

void registry_handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
    OutputPower& power = power_of(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= named_output_version) {
        NamedOutput& output = power.outputs.emplace_back();
        output.owner = &power;
        output.global_name = name;
        output.proxy =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, named_output_version));
        wl_output_add_listener(output.proxy, &output_listener, &output);
    } else if (std::strcmp(interface, zwlr_output_power_manager_v1_interface.name) == 0 && power.manager == nullptr) {
        power.manager_global = name;
        power.manager = static_cast<zwlr_output_power_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
        power.ask_for_power();
    }
}

// An output unplugged, or power management withdrawn: the screen counts as
// on until a power object says otherwise again.
void registry_handle_global_remove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
    OutputPower& power = power_of(data);
    if (power.manager != nullptr && name == power.manager_global) {
        power.forget_power();
        zwlr_output_power_manager_v1_destroy(power.manager);
        power.manager = nullptr;
        return;
    }
    const auto output = std::find_if(power.outputs.begin(), power.outputs.end(),
                                     [name](const NamedOutput& each) { return each.global_name == name; });
    if (output != power.outputs.end()) {
        drop_output(power, output, true);
    }
}

const wl_registry_listener registry_listener = {
    .global = registry_handle_global,
    .global_remove = registry_handle_global_remove,
};

} // namespace

// Client-side destruction only: dropping the backend sends no request.
OutputPower::~OutputPower() {
    if (power != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(power));
    }
    while (!outputs.empty()) {
        wl_output_destroy(outputs.front().proxy);
        outputs.pop_front();
    }
    if (manager != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    }
    if (registry != nullptr) {
        wl_registry_destroy(registry);
    }
}

void OutputPower::watch(wl_registry* new_registry) {
    registry = new_registry;
    wl_registry_add_listener(registry, &registry_listener, this);
}

bool OutputPower::take_change() {
    const bool changed = off_ != told_off_;
    told_off_ = off_;
    return changed;
}

std::optional<std::string> OutputPower::why_not_followed() const {
    if (power != nullptr) {
        return std::nullopt;
    }
    if (manager == nullptr) {
        return "the compositor offers no output power management (wlr-output-power-management)";
    }
    const auto named = std::find_if(outputs.begin(), outputs.end(),
                                    [this](const NamedOutput& output) { return output.name == display; });
    if (named == outputs.end()) {
        return "the compositor names no wl_output " + display + " (wl_output version 4)";
    }
    return "the compositor gives no power control of " + display +
           " (another client, such as an idle manager, "
           "holds it)";
}

void OutputPower::ask_for_power() {
    if (manager == nullptr || power != nullptr) {
        return;
    }
    for (NamedOutput& output : outputs) {
        if (output.name == display && !output.power_failed) {
            power = zwlr_output_power_manager_v1_get_output_power(manager, output.proxy);
            powered = &output;
            zwlr_output_power_v1_add_listener(power, &power_listener, this);
            return;
        }
    }
}

void OutputPower::forget_power() {
    if (power != nullptr) {
        zwlr_output_power_v1_destroy(power);
    }
    power = nullptr;
    powered = nullptr;
    off_ = false;
}

} // namespace tavo
