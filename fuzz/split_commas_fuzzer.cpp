// SPDX-License-Identifier: MIT
// The hook-list split: pieces joined with commas give the text back, there is
// one piece more than there are commas, and no piece holds a comma.
#include "base/settings.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> pieces = tavo::split_commas(text);
    const auto commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
    if (pieces.size() != commas + 1) {
        tavo::fuzz::property_broken("split_commas gave " + std::to_string(pieces.size()) + " pieces for " +
                                        std::to_string(commas) + " commas",
                                    text);
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].find(',') != std::string::npos) {
            tavo::fuzz::property_broken("a piece holds a comma", text);
        }
        joined += (i == 0 ? "" : ",") + pieces[i];
    }
    if (joined != text) {
        tavo::fuzz::property_broken("the pieces do not join back to the text", text);
    }
    return 0;
}
