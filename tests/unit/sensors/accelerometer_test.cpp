// SPDX-License-Identifier: MIT
#include "sensors/accelerometer.hpp"

#include "base/exit.hpp"
#include "test_support.hpp"

#include <arpa/inet.h>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::TempDir;
using test::write_file;

// Checks the path from a glob pattern to a scaled sample: finding the three axis files, turning
// their raw text into floats, dividing by a factor or the sample's length, and reading a whole
// sensor. The discovery tests build device folders in a temporary directory, and since
// find_accelerometer returns either paths or a message, they compare both word for word. The
// reading tests call read_axis on files, links and FIFOs, where a failure arrives as a thrown
// FatalError instead. The last tests feed discovered paths to an Accelerometer, and there the kind
// of file decides whether a descriptor is held between reads.
class Discovery : public testing::Test {
protected:
    // The parent folders are created as needed, so a test can name a file in a device that does
    // not exist yet. Discovery goes by names, so the content is a mere placeholder.
    void add(const std::string& relative) {
        fs::create_directories((tmp.path() / relative).parent_path());
        write_file(tmp.path() / relative, "0\n");
    }
    std::string at(const std::string& relative) const { return (tmp.path() / relative).string(); }
    Expected<AccelerometerPaths> find(const std::string& device_relative = "iio:device*") const {
        return find_accelerometer(at(device_relative));
    }
    // A failed ASSERT leaves only this helper, not the calling test; it is needed because value()
    // must not be reached when the search gave an error.
    static void expect_paths(const Expected<AccelerometerPaths>& found, const std::string& x, const std::string& y,
                             const std::string& z) {
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found.value().x_path, x);
        EXPECT_EQ(found.value().y_path, y);
        EXPECT_EQ(found.value().z_path, z);
    }
    void add_device(const std::string& name) {
        for (const char* axis : {"x", "y", "z"}) {
            add(name + "/in_accel_" + axis + "_raw");
        }
    }
    void expect_device(const Expected<AccelerometerPaths>& found, const std::string& name) const {
        expect_paths(found, at(name + "/in_accel_x_raw"), at(name + "/in_accel_y_raw"), at(name + "/in_accel_z_raw"));
    }

    // gtest builds a new fixture for each test, so devices added by one test are not seen by
    // another.
    TempDir tmp;
};

TEST_F(Discovery, FindsTheThreeFilesOfOneDevice) {
    add_device("iio:device0");
    // Another sensor's file with the same "_x_raw" ending: it must not be taken for the
    // accelerometer's x axis.
    add("iio:device0/in_anglvel_x_raw");
    add("iio:device0/name");
    expect_device(find(), "iio:device0");
}

TEST_F(Discovery, LaterDeviceInByteOrderWins) {
    add_device("iio:device0");
    add_device("iio:device1");
    expect_device(find(), "iio:device1");

    TempDir other;
    // Byte order is not numeric order: "iio:device10" sorts before "iio:device2" because '1' <
    // '2', so device2 comes last and wins. It is also created first, so order of creation cannot
    // explain the result.
    for (const char* device : {"iio:device2", "iio:device10"}) {
        for (const char* axis : {"x", "y", "z"}) {
            fs::create_directories(other.path() / device);
            write_file(other.path() / device / (std::string("in_accel_") + axis + "_raw"), "0");
        }
    }
    const auto found = find_accelerometer((other.path() / "iio:device*").string());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found.value().x_path, (other.path() / "iio:device2/in_accel_x_raw").string());
}

TEST_F(Discovery, OrdersEachLevelNotTheWholePath) {
    // As whole paths "iio:device1-b/..." sorts before "iio:device1/..." ('-' < '/'),
    // but at the device level "iio:device1" comes first, so the other one wins.
    add_device("iio:device1");
    add_device("iio:device1-b");
    expect_device(find(), "iio:device1-b");
}

// The last match is kept per axis, not per device: device1 offers only z, so x and y stay those of
// device0.
TEST_F(Discovery, AxesMayComeFromDifferentDevices) {
    add("iio:device0/in_accel_x_raw");
    add("iio:device0/in_accel_y_raw");
    add("iio:device1/in_accel_z_raw");
    expect_paths(find(), at("iio:device0/in_accel_x_raw"), at("iio:device0/in_accel_y_raw"),
                 at("iio:device1/in_accel_z_raw"));
}

TEST_F(Discovery, SomeButNotAllAxisFilesIsAnErrorNamingTheMissingAxes) {
    add("iio:device0/in_accel_x_raw");
    add("iio:device0/in_accel_y_raw");
    add("iio:device1/in_accel_y_raw");
    // The glob in_accel_*_raw does match this name, so the axis must be checked against the exact
    // file name afterwards. If it counted as x, the search in device1 below would report only z as
    // missing.
    add("iio:device1/in_accel_xx_raw"); // not an axis file
    const std::string pattern = at("iio:device*") + "/in_accel_*_raw";
    auto found = find();
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "Accelerometer device has no z axis: " + pattern + " matches no in_accel_z_raw");

    // Restricted to device1, only y is left, which also covers the plural wording: axes are joined
    // with "and", file names with "or".
    found = find("iio:device1");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "Accelerometer device has no x and z axes: " + at("iio:device1") +
                                 "/in_accel_*_raw matches no in_accel_x_raw or in_accel_z_raw");
}

TEST_F(Discovery, MatchesTheAxisByFileNameOnly) {
    // Folder names that hold an axis word say nothing about the axis.
    for (const std::string folder : {"box_raw", "x_raw", "in_accel_z_raw"}) {
        // Folders from earlier rounds stay in place, but the search names one folder. In the last
        // round the x file's path is in_accel_z_raw/in_accel_x_raw, which a match on the whole
        // path could take for z.
        add_device(folder);
        expect_device(find(folder), folder);
    }
}

TEST_F(Discovery, IncludesDotEntriesAndFollowsLinks) {
    add_device(".hidden");
    add("real/in_accel_x_raw");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    // ".hidden" < "link" < "real": the link's x file is replaced by the real one.
    expect_paths(find("*"), at("real/in_accel_x_raw"), at(".hidden/in_accel_y_raw"), at(".hidden/in_accel_z_raw"));
    // This pattern matches the link alone. That only y and z are missing shows that the x file
    // behind the link was found.
    const auto through_link = find("l*");
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error(), "Accelerometer device has no y and z axes: " + at("l*") +
                                        "/in_accel_*_raw matches no in_accel_y_raw or in_accel_z_raw");
}

TEST_F(Discovery, NamedDeviceRestrictsTheSearch) {
    add_device("iio:device0");
    add_device("iio:device3");
    expect_device(find("iio:device0"), "iio:device0");
}

TEST_F(Discovery, NothingFoundIsUnknownDevice) {
    // A wildcard without matches, a missing parent folder and a missing literal name give the same
    // answer. It differs from the missing-axis message, which needs at least one axis file.
    for (const char* device : {"iio:device*", "missing/iio:device*", "iio:device0"}) {
        const auto found = find(device);
        ASSERT_FALSE(found.has_value()) << device;
        EXPECT_EQ(found.error(), "Unknown Accelerometer Device");
    }
    // A device folder that exists but holds no axis file still counts as nothing found.
    add("iio:device0/name");
    EXPECT_FALSE(find().has_value());
}

TEST_F(Discovery, AnUnclosedBracketIsAStartUpError) {
    const auto found = find("iio:device[0");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("iio:device[0/in_accel_*_raw: unclosed '['"), std::string::npos) << found.error();
    add_device("iio:device0");
    expect_device(find("iio:device[0-9]"), "iio:device0");
    // A ']' directly after the '[' is a member of the set and does not close it, so this set holds
    // ']' and '0' and matches device0.
    expect_device(find("iio:device[]0]"), "iio:device0");
}

TEST(AxisReading, ParsesTheRawText) {
    TempDir tmp;
    const struct {
        std::string content;
        float value;
    } cases[] = {
        {"-123\n", -123.0F},
        {"512\n\n", 512.0F},
        {"1e3", 1000.0F},
        {" 12", 0.0F},
        {"12 ", 0.0F},
        {"", 0.0F},
        {"12\r\n", 0.0F},
        {"\n", 0.0F},
        {"+5\n", 5.0F},
        {"0.25\n", 0.25F},
        {"abc\n", 0.0F},
        {"12\n3\n", 0.0F},
        {"-0\n", -0.0F},
        {"1e40\n", INFINITY},
        {"inf\n", INFINITY},
        {std::string(8000, '0') + "7\n", 7.0F},
        {"1" + std::string(6000, '0'), INFINITY},
        {std::string("1\0", 2), 0.0F},
        {std::string(max_axis_file_bytes - 1, '0') + "7", 7.0F},
    };
    // Trailing newlines are dropped, then the whole remaining text must be a number, or the value
    // is 0. "512\n\n" gives 512, while "12\n3\n" keeps its inner newline and "12\r\n" its carriage
    // return, so both give 0. Too large a number becomes infinity, and a file of exactly
    // max_axis_file_bytes is still read.
    for (const auto& c : cases) {
        write_file(tmp / "axis", c.content);
        const float value = read_axis((tmp / "axis").string());
        EXPECT_EQ(value, c.value) << c.content.substr(0, 20);
        // -0.0 equals 0.0 in a comparison, so the sign of "-0" needs a check of its own.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.content.substr(0, 20);
    }
    // NaN is unequal even to itself, so this case cannot go in the table.
    write_file(tmp / "axis", "NaN\n");
    EXPECT_TRUE(std::isnan(read_axis((tmp / "axis").string())));
}

/// A FIFO in the folder, held open for writing (and reading, so that the
/// open does not wait) while the object lives.
class HeldFifo {
public:
    explicit HeldFifo(fs::path path) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~HeldFifo() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
};

TEST(AxisReading, FailedReadsAreFatalAndNameTheCause) {
    TempDir tmp;
    // 0xE9 opens a three-byte UTF-8 sequence, but a newline follows. Undecodable text is a fatal
    // error, unlike text that decodes but is no number, which reads as 0.
    write_file(tmp / "latin1", "12\xe9\n");
    // One byte over the limit: the final newline counts towards the length.
    write_file(tmp / "too-long", std::string(max_axis_file_bytes, '0') + "\n");
    fs::create_directory(tmp / "dir");
    // This device never reaches an end of file, so only a limit applied while reading can stop the
    // read.
    fs::create_symlink("/dev/zero", tmp / "zero");
    const HeldFifo fifo(tmp / "fifo");
    const std::string too_long = "the file is longer than 65536 bytes";
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {(tmp / "missing").string(), "No such file or directory"},
        {"", "No such file or directory"},
        {(tmp / "dir").string(), "Is a directory"},
        {(tmp / "latin1").string(), "stream did not contain valid UTF-8"},
        {(tmp / "too-long").string(), too_long},
        {(tmp / "zero").string(), too_long},
        // A writer that sends nothing: the read would wait.
        {fifo.path().string(), "Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        try {
            (void)read_axis(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FatalError& error) {
            // The whole message is compared, so the path and the cause are both part of what
            // callers may rely on.
            EXPECT_EQ(std::string(error.what()), "Failed to read accelerometer file " + c.path + ": " + c.cause);
        }
    }
}

// Opening a FIFO for reading normally waits for a writer. Opened without blocking, it succeeds at
// once and the read reports end of file, so the text is empty and the value 0. With a writer
// present but silent, the same read fails, as in the test above.
TEST(AxisReading, AFifoWithoutWriterReadsAsEmptyWithoutWaiting) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_axis((tmp / "fifo").string()), 0.0F);
}

TEST(Normalisation, DividesBySampleLengthOrGivenFactor) {
    // Without a factor the divisor is the vector's length: sqrt(300² + 400²) = 500, giving 0.6 and
    // -0.8.
    const AccelSample computed = normalise(300.0F, -400.0F, 0.0F, std::nullopt);
    EXPECT_EQ(computed.x, 300.0F / 500.0F);
    EXPECT_EQ(computed.y, -400.0F / 500.0F);
    EXPECT_EQ(computed.z, 0.0F);

    const AccelSample given = normalise(0.0F, -980.0F, 100.0F, 1000.0F);
    EXPECT_EQ(given.x, 0.0F);
    EXPECT_EQ(given.y, -0.98F);
    EXPECT_EQ(given.z, 0.1F);

    // A negative factor is used as it is and flips the signs: 1 / -2 = -0.5 and -2 / -2 = 1.
    const AccelSample negative = normalise(1.0F, -2.0F, 4.0F, -2.0F);
    EXPECT_EQ(negative.x, -0.5F);
    EXPECT_EQ(negative.y, 1.0F);
    EXPECT_EQ(negative.z, -2.0F);

    // The length is 0 here, and 0 / 0 is NaN; it is passed on to the caller, not replaced by a
    // zero sample.
    const AccelSample zero = normalise(0.0F, 0.0F, 0.0F, std::nullopt);
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

/// The descriptors of this process open on `target` (after links).
int descriptors_open_on(const fs::path& target) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be gone by the time its link is read. The error is dropped and the
        // empty path returned then matches no real target.
        std::error_code ignored;
        // The kernel reports the resolved path of an open file, so a target reached through links
        // must be made canonical first.
        if (fs::read_symlink(entry.path(), ignored) == target) {
            ++count;
        }
    }
    return count;
}

float read_number(const fs::path& file) {
    std::string text = test::read_file(file);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return parse_axis_text(text);
}

/// Sends `count` datagrams over the loopback interface, each counted in its
/// statistics.
void send_over_loopback(int count) {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address was bound with port 0, which lets the kernel choose a free port; this call
    // writes the chosen port back so that sendto has a destination.
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
    }
    ::close(sender);
    ::close(receiver);
}

TEST(SysfsSensor, AttributesStayOpenAndEachReadGivesTheCurrentValue) {
    // Attributes every kernel has and anyone may read, as a sensor folder.
    TempDir tmp;
    const fs::path lo = "/sys/class/net/lo";
    const fs::path device = tmp / "iio:device0";
    fs::create_directory(device);
    fs::create_symlink(lo / "mtu", device / "in_accel_x_raw");
    fs::create_symlink(lo / "ifindex", device / "in_accel_y_raw");
    fs::create_symlink(lo / "statistics/rx_packets", device / "in_accel_z_raw");
    const auto paths = find_accelerometer(device.string());
    ASSERT_TRUE(paths.has_value()) << paths.error();
    // /sys/class/net/lo is itself a link, and the descriptor count compares resolved paths.
    const fs::path mtu = fs::canonical(lo / "mtu");
    const fs::path packets = fs::canonical(lo / "statistics/rx_packets");
    {
        // The inner block ends the accelerometer's life before the final counts, which check that
        // its descriptors were closed.
        const Accelerometer accelerometer(paths.value());
        EXPECT_EQ(descriptors_open_on(mtu), 1);
        EXPECT_EQ(descriptors_open_on(packets), 1);

        // Taken before the sample, this is a lower bound. Other loopback traffic may raise the
        // counter at any moment, so the packet checks use bounds, not equality.
        const float before = read_number(packets);
        // A factor of 1 leaves the raw values as they are, so they compare directly with the
        // attributes.
        AccelSample sample = accelerometer.read_sample(1.0F);
        EXPECT_EQ(sample.x, read_number(lo / "mtu"));
        EXPECT_EQ(sample.y, read_number(lo / "ifindex"));
        EXPECT_GE(sample.z, before);
        send_over_loopback(50);
        sample = accelerometer.read_sample(1.0F);
        // A held descriptor that gave its first value again, or read on from its old position,
        // would fail here.
        EXPECT_GE(sample.z, before + 50);
        EXPECT_LE(sample.z, read_number(packets));

        // The held descriptor is read, not the path: pointing the link
        // elsewhere changes nothing for this run.
        fs::remove(device / "in_accel_x_raw");
        fs::create_symlink(lo / "ifindex", device / "in_accel_x_raw");
        EXPECT_EQ(accelerometer.read_sample(1.0F).x, read_number(mtu));
    }
    EXPECT_EQ(descriptors_open_on(mtu), 0);
    EXPECT_EQ(descriptors_open_on(packets), 0);
}

TEST(SysfsSensor, OtherFilesAreOpenedAnewForEveryRead) {
    TempDir tmp;
    test::FakeSensor sensor(tmp.path());
    sensor.tilt(0, -980, 100);
    const auto paths = find_accelerometer(sensor.pattern());
    ASSERT_TRUE(paths.has_value());
    const Accelerometer accelerometer(paths.value());
    // An ordinary file is not held open, in contrast to the sysfs attributes above.
    EXPECT_EQ(descriptors_open_on(paths.value().x_path), 0);
    AccelSample sample = accelerometer.read_sample(1000.0F);
    EXPECT_EQ(sample.y, -0.98F);
    EXPECT_EQ(sample.z, 0.1F);

    // A new file put in place of the old one is what the next read sees.
    write_file(tmp / "new-x", "500\n");
    // A rename puts a different file at the same path. A descriptor kept from before would still
    // read the old file's 0; the new one gives 500 / 1000 = 0.5.
    fs::rename(tmp / "new-x", paths.value().x_path);
    EXPECT_EQ(accelerometer.read_sample(1000.0F).x, 0.5F);

    // Files found at start can vanish later. The next sample then throws, naming the axis file
    // that failed, and gives no partial result.
    fs::remove(paths.value().z_path);
    try {
        (void)accelerometer.read_sample(std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to read accelerometer file " + paths.value().z_path + ": No such file or directory");
    }
}

} // namespace
} // namespace tavo
