// SPDX-License-Identifier: MIT
#include "backends/output_management.hpp"

#include "base/exit.hpp"

#include "wlr-output-management-unstable-v1-client-protocol.h"
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace tavo {

namespace {

/// The highest zwlr_output_manager_v1 version our protocol file describes.
constexpr std::uint32_t known_manager_version = 4;
constexpr std::int32_t highest_transform = 7;
/// Heads and modes have a release request from this version on.
constexpr std::uint32_t release_since = 3;

void release_mode(zwlr_output_mode_v1* mode) {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(mode)) >= release_since) {
        zwlr_output_mode_v1_release(mode);
    } else {
        zwlr_output_mode_v1_destroy(mode);
    }
}

/// Releases the head's proxies and forgets its record. `send` false: only
/// client-side (the connection is going).
void drop_head(OutputManagement& outputs, std::list<HeadRecord>::iterator record, bool send) {
    for (auto* mode : record->modes) {
        send ? release_mode(mode) : zwlr_output_mode_v1_destroy(mode);
    }
    if (send && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(record->proxy)) >= release_since) {
        zwlr_output_head_v1_release(record->proxy);
    } else {
        zwlr_output_head_v1_destroy(record->proxy);
    }
    if (outputs.head == &*record) {
        outputs.head = nullptr;
    }
    outputs.heads.erase(record);
}

std::list<HeadRecord>::iterator find_record(OutputManagement& outputs, const HeadRecord* record) {
    return std::find_if(outputs.heads.begin(), outputs.heads.end(),
                        [record](const HeadRecord& each) { return &each == record; });
}

HeadRecord& record_of(void* data) {
    return *static_cast<HeadRecord*>(data);
}

OutputManagement& outputs_of(void* data) {
    return *static_cast<OutputManagement*>(data);
}

// zwlr_output_mode_v1: data points to the HeadRecord of the head that
// announced the mode. Only a mode's end matters.

void mode_handle_size(void* /*data*/, zwlr_output_mode_v1* /*mode*/, std::int32_t /*width*/, std::int32_t /*height*/) {}
void mode_handle_refresh(void* /*data*/, zwlr_output_mode_v1* /*mode*/, std::int32_t /*refresh*/) {}
void mode_handle_preferred(void* /*data*/, zwlr_output_mode_v1* /*mode*/) {}

void mode_handle_finished(void* data, zwlr_output_mode_v1* mode) {
    auto& modes = record_of(data).modes;
    modes.erase(std::remove(modes.begin(), modes.end(), mode), modes.end());
    release_mode(mode);
}

const zwlr_output_mode_v1_listener mode_listener = {
    .size = mode_handle_size,
    .refresh = mode_handle_refresh,
    .preferred = mode_handle_preferred,
    .finished = mode_handle_finished,
};

// zwlr_output_head_v1: data points to the head's HeadRecord.

void head_handle_name(void* data, zwlr_output_head_v1* /*head*/, const char* name) {
    HeadRecord& record = record_of(data);
    record.name = name;
    if (record.name == record.owner->display) {
        // A head announced again (a monitor plugged back in) replaces the one held.
        record.owner->head = &record;
    }
}

void head_handle_description(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*description*/) {}

void head_handle_physical_size(void* /*data*/, zwlr_output_head_v1* /*head*/, std::int32_t /*width*/,
                               std::int32_t /*height*/) {}

void head_handle_mode(void* data, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* mode) {
    record_of(data).modes.push_back(mode);
    zwlr_output_mode_v1_add_listener(mode, &mode_listener, data);
}

void head_handle_enabled(void* data, zwlr_output_head_v1* /*head*/, std::int32_t enabled) {
    record_of(data).enabled = enabled != 0;
}

void head_handle_current_mode(void* /*data*/, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* /*mode*/) {}

void head_handle_position(void* /*data*/, zwlr_output_head_v1* /*head*/, std::int32_t /*x*/, std::int32_t /*y*/) {}

void head_handle_transform(void* data, zwlr_output_head_v1* /*head*/, std::int32_t transform) {
    HeadRecord& record = record_of(data);
    if (transform < 0 || transform > highest_transform) {
        if (!record.owner->invalid_transform) {
            record.owner->invalid_transform = transform;
        }
        return;
    }
    record.transform = static_cast<Transform>(transform);
}

void head_handle_scale(void* /*data*/, zwlr_output_head_v1* /*head*/, wl_fixed_t /*scale*/) {}

// The head is gone (unplugged): its record, modes and proxies go with it. If
// it was the target, no head is held until one of that name is announced.
void head_handle_finished(void* data, zwlr_output_head_v1* /*head*/) {
    HeadRecord& record = record_of(data);
    OutputManagement& outputs = *record.owner;
    drop_head(outputs, find_record(outputs, &record), true);
}

void head_handle_make(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*make*/) {}
void head_handle_model(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*model*/) {}
void head_handle_serial_number(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*serial_number*/) {}
void head_handle_adaptive_sync(void* /*data*/, zwlr_output_head_v1* /*head*/, std::uint32_t /*state*/) {}

const zwlr_output_head_v1_listener head_listener = {
    .name = head_handle_name,
    .description = head_handle_description,
    .physical_size = head_handle_physical_size,
    .mode = head_handle_mode,
    .enabled = head_handle_enabled,
    .current_mode = head_handle_current_mode,
    .position = head_handle_position,
    .transform = head_handle_transform,
    .scale = head_handle_scale,
    .finished = head_handle_finished,
    .make = head_handle_make,
    .model = head_handle_model,
    .serial_number = head_handle_serial_number,
    .adaptive_sync = head_handle_adaptive_sync,
};

// zwlr_output_manager_v1: data points to the OutputManagement.

void manager_handle_head(void* data, zwlr_output_manager_v1* manager, zwlr_output_head_v1* head) {
    OutputManagement& outputs = outputs_of(data);
    HeadRecord& record = outputs.heads.emplace_back();
    record.owner = &outputs;
    record.proxy = head;
    record.manager = manager;
    zwlr_output_head_v1_add_listener(head, &head_listener, &record);
}

void manager_handle_done(void* data, zwlr_output_manager_v1* /*manager*/, std::uint32_t serial) {
    outputs_of(data).serial = serial;
}

// The compositor stopped output management on this manager: it and the
// heads it announced are gone.
void manager_handle_finished(void* data, zwlr_output_manager_v1* manager) {
    OutputManagement& outputs = outputs_of(data);
    for (auto record = outputs.heads.begin(); record != outputs.heads.end();) {
        const auto next = std::next(record);
        if (record->manager == manager) {
            drop_head(outputs, record, true);
        }
        record = next;
    }
    std::erase(outputs.managers, manager);
    if (outputs.output_manager == manager) {
        outputs.output_manager = outputs.managers.empty() ? nullptr : outputs.managers.back();
    }
    zwlr_output_manager_v1_destroy(manager);
}

const zwlr_output_manager_v1_listener manager_listener = {
    .head = manager_handle_head,
    .done = manager_handle_done,
    .finished = manager_handle_finished,
};

// zwlr_output_configuration_v1: data points to the PendingConfiguration.
// Whatever the verdict, the configuration is destroyed; the turn reads it.

void answer(void* data, Verdict verdict) {
    auto& pending = *static_cast<PendingConfiguration*>(data);
    pending.verdict = verdict;
    for (auto* head : pending.heads) {
        zwlr_output_configuration_head_v1_destroy(head);
    }
    pending.heads.clear();
    zwlr_output_configuration_v1_destroy(pending.proxy);
    pending.proxy = nullptr;
}

void configuration_handle_succeeded(void* data, zwlr_output_configuration_v1* /*configuration*/) {
    answer(data, Verdict::succeeded);
}

void configuration_handle_failed(void* data, zwlr_output_configuration_v1* /*configuration*/) {
    answer(data, Verdict::failed);
}

void configuration_handle_cancelled(void* data, zwlr_output_configuration_v1* /*configuration*/) {
    answer(data, Verdict::cancelled);
}

const zwlr_output_configuration_v1_listener configuration_listener = {
    .succeeded = configuration_handle_succeeded,
    .failed = configuration_handle_failed,
    .cancelled = configuration_handle_cancelled,
};

// wl_registry: data points to the OutputManagement.

void registry_handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
    if (std::strcmp(interface, zwlr_output_manager_v1_interface.name) != 0) {
        return;
    }
    OutputManagement& outputs = outputs_of(data);
    // Our protocol file stops at version 4; a newer compositor still speaks 4.
    const std::uint32_t bound_version = std::min(version, known_manager_version);
    auto* manager = static_cast<zwlr_output_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_output_manager_v1_interface, bound_version));
    outputs.managers.push_back(manager);
    outputs.output_manager = manager;
    zwlr_output_manager_v1_add_listener(manager, &manager_listener, data);
}

void registry_handle_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

const wl_registry_listener registry_listener = {
    .global = registry_handle_global,
    .global_remove = registry_handle_global_remove,
};

} // namespace

// Client-side destruction only: dropping the backend sends no request.
OutputManagement::~OutputManagement() {
    if (configuration && configuration->proxy != nullptr) {
        for (auto* config_head : configuration->heads) {
            zwlr_output_configuration_head_v1_destroy(config_head);
        }
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(configuration->proxy));
    }
    while (!heads.empty()) {
        drop_head(*this, heads.begin(), false);
    }
    for (auto* manager : managers) {
        zwlr_output_manager_v1_destroy(manager);
    }
    if (registry != nullptr) {
        wl_registry_destroy(registry);
    }
}

void OutputManagement::watch(wl_registry* new_registry) {
    registry = new_registry;
    wl_registry_add_listener(registry, &registry_listener, this);
}

std::optional<Transform> OutputManagement::reported_transform() const {
    return head != nullptr ? head->transform : std::nullopt;
}

std::string OutputManagement::display_hint() const {
    if (head != nullptr) {
        if (head->transform) {
            return {};
        }
        return "output " + quote_error_text(display) + " is switched off, so it reports no rotation";
    }
    if (heads.empty()) {
        return "the compositor announces no outputs";
    }
    std::string names;
    for (const HeadRecord& record : heads) {
        names += (names.empty() ? "" : ", ") + quote_error_text(record.name);
    }
    return "the compositor has no output named " + quote_error_text(display) + "; its outputs: " + names +
           " (choose one with --display)";
}

void OutputManagement::send_configuration(Transform transform, const std::function<void()>& between_requests) {
    // Our largest request here is 16 bytes: 128 of them stay well inside the
    // 4 KiB that libwayland buffers before it must write.
    constexpr int requests_per_write = 128;
    drop_configuration();
    configuration = std::make_unique<PendingConfiguration>();
    PendingConfiguration& pending = *configuration;
    pending.proxy = zwlr_output_manager_v1_create_configuration(output_manager, *serial);
    zwlr_output_configuration_v1_add_listener(pending.proxy, &configuration_listener, &pending);
    auto* target = zwlr_output_configuration_v1_enable_head(pending.proxy, head->proxy);
    pending.heads.push_back(target);
    zwlr_output_configuration_head_v1_set_transform(target, static_cast<std::int32_t>(transform));
    int made = 3;
    for (const HeadRecord& other : heads) {
        if (&other == head || other.manager != output_manager) {
            continue;
        }
        if (other.enabled) {
            pending.heads.push_back(zwlr_output_configuration_v1_enable_head(pending.proxy, other.proxy));
        } else {
            zwlr_output_configuration_v1_disable_head(pending.proxy, other.proxy);
        }
        if (++made % requests_per_write == 0) {
            between_requests();
        }
    }
    zwlr_output_configuration_v1_apply(pending.proxy);
}

void OutputManagement::drop_configuration() {
    if (configuration && configuration->proxy != nullptr) {
        for (auto* config_head : configuration->heads) {
            zwlr_output_configuration_head_v1_destroy(config_head);
        }
        zwlr_output_configuration_v1_destroy(configuration->proxy);
    }
    configuration.reset();
}

void OutputManagement::raise_handler_failures() const {
    if (invalid_transform) {
        throw FatalError("Compositor reported an invalid display transform",
                         "value " + std::to_string(*invalid_transform) +
                             " is not in the wl_output.transform enumeration (0 to 7)");
    }
}

} // namespace tavo
