// SPDX-License-Identifier: MIT
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace tavo {

/// A shared library loaded at run time, only by the options that need it,
/// and kept for the rest of the process: what it brings (glib, for one)
/// cannot be unloaded safely.
class SharedLibrary {
public:
    /// Loads `file`; when it cannot be, error() says "cannot load <what>: <why>".
    SharedLibrary(const char* file, std::string_view what) : file_(file) {
        handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            error_ = "cannot load " + std::string(what) + ": " + (reason != nullptr ? reason : "unknown reason");
        }
    }

    [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
    [[nodiscard]] const std::string& error() const { return error_; }

    /// Sets `target` to the library's `symbol`; the first one missing is told
    /// in `error` ("<file> has no <symbol>"), which is left as it is after that.
    template <class Function> void look_up(const char* symbol, Function& target, std::string& error) const {
        target = reinterpret_cast<Function>(dlsym(handle_, symbol));
        if (target == nullptr && error.empty()) {
            error = std::string(file_) + " has no " + symbol;
        }
    }

private:
    const char* file_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace tavo
