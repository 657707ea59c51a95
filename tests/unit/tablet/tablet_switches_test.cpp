// SPDX-License-Identifier: MIT
// One switch node's event stream: events whole or in parts, lost events, the
// end of the node, and a node that never runs dry.
#include "tablet/tablet_switches.hpp"

#include "base/descriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>
#include <vector>

namespace tavo {
namespace {

using Outcome = SwitchEventStream::Outcome;

/// A non-blocking pipe: what a test writes into it is the node's data.
struct Node {
    Descriptor read_end;
    Descriptor write_end;

    Node() {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read_end = Descriptor(ends[0]);
        write_end = Descriptor(ends[1]);
    }
    void write_bytes(const void* data, std::size_t size) const {
        ASSERT_EQ(::write(write_end.get(), data, size), static_cast<ssize_t>(size));
    }
};

std::vector<input_event> events(std::initializer_list<std::array<int, 3>> list) {
    std::vector<input_event> raw;
    for (const auto& [type, code, value] : list) {
        raw.push_back(input_event{.time = {}, .type = static_cast<unsigned short>(type),
                                  .code = static_cast<unsigned short>(code), .value = value});
    }
    return raw;
}

TEST(SwitchEventStream, TakesTheSwitchFromWholeAndSplitEventsAndSaysWhenTheNodeEnds) {
    Node node;
    SwitchEventStream stream;
    const auto on = events({{EV_SW, SW_TABLET_MODE, 1}, {EV_SYN, SYN_REPORT, 0}});
    node.write_bytes(on.data(), on.size() * sizeof(input_event));
    EXPECT_EQ(stream.read_from(node.read_end.get(), 16), Outcome::drained);
    EXPECT_TRUE(stream.on);

    // An event in two parts counts once it is whole.
    const auto off = events({{EV_SW, SW_TABLET_MODE, 0}});
    const auto* bytes = reinterpret_cast<const unsigned char*>(off.data());
    node.write_bytes(bytes, 10);
    EXPECT_EQ(stream.read_from(node.read_end.get(), 16), Outcome::drained);
    EXPECT_TRUE(stream.on);
    node.write_bytes(bytes + 10, sizeof(input_event) - 10);
    EXPECT_EQ(stream.read_from(node.read_end.get(), 16), Outcome::drained);
    EXPECT_FALSE(stream.on);

    const auto dropped = events({{EV_SYN, SYN_DROPPED, 0}, {EV_SYN, SYN_REPORT, 0}});
    node.write_bytes(dropped.data(), dropped.size() * sizeof(input_event));
    EXPECT_EQ(stream.read_from(node.read_end.get(), 16), Outcome::drained);
    EXPECT_TRUE(stream.resync);

    node.write_end.reset();
    EXPECT_EQ(stream.read_from(node.read_end.get(), 16), Outcome::ended);
}

TEST(SwitchEventStream, ANodeThatNeverRunsDryIsLeftAfterTheReadsAllowed) {
    // /dev/zero always has data: all-zero events (SYN_REPORT), as an event
    // storm that the reader can never catch up with. Reading until EAGAIN
    // would never return; the alarm ends such a run.
    const Descriptor zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(zero.get(), 0);
    SwitchEventStream stream;
    ::alarm(10);
    const Outcome outcome = stream.read_from(zero.get(), 16);
    ::alarm(0);
    EXPECT_EQ(outcome, Outcome::more_waiting);
    EXPECT_FALSE(stream.on);
}

} // namespace
} // namespace tavo
