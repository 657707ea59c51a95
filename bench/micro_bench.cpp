// SPDX-License-Identifier: MIT
// Micro-benchmarks of one pass's pure work: reading the three axis files
// (regular files on tmpfs, opened anew, and sysfs attributes held open),
// normalising, and choosing the orientation. They print times; nothing here
// is a pass/fail check.
#include "base/orientation.hpp"
#include "sensors/accelerometer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

/// Three axis files in a fresh folder on tmpfs, removed at the end.
class SensorFiles {
public:
    SensorFiles() {
        std::string templ = "/dev/shm/tavo-bench-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        dir_ = templ;
        write("in_accel_x_raw", "-12\n");
        write("in_accel_y_raw", "-998\n");
        write("in_accel_z_raw", "31\n");
        paths_ = {(dir_ / "in_accel_x_raw").string(), (dir_ / "in_accel_y_raw").string(),
                  (dir_ / "in_accel_z_raw").string()};
    }
    ~SensorFiles() { std::filesystem::remove_all(dir_); }
    SensorFiles(const SensorFiles&) = delete;
    SensorFiles& operator=(const SensorFiles&) = delete;
    [[nodiscard]] const tavo::AccelerometerPaths& paths() const { return paths_; }

private:
    void write(const char* name, const char* content) const { std::ofstream(dir_ / name) << content; }
    std::filesystem::path dir_;
    tavo::AccelerometerPaths paths_;
};

void ReadSample(benchmark::State& state) {
    const SensorFiles sensor;
    const tavo::Accelerometer accelerometer(sensor.paths());
    for (auto _ : state) {
        benchmark::DoNotOptimize(accelerometer.read_sample(std::nullopt));
    }
}
BENCHMARK(ReadSample);

// The same on real sysfs attributes, which stay open and take one pread each.
void ReadSampleSysfs(benchmark::State& state) {
    const tavo::Accelerometer accelerometer(
        tavo::AccelerometerPaths{"/sys/class/net/lo/ifindex", "/sys/class/net/lo/mtu", "/sys/class/net/lo/addr_len"});
    for (auto _ : state) {
        benchmark::DoNotOptimize(accelerometer.read_sample(std::nullopt));
    }
}
BENCHMARK(ReadSampleSysfs);

void ChooseOrientation(benchmark::State& state) {
    const tavo::Settings settings;
    // The last orientation to be tried: the longest path through them.
    const tavo::AccelSample sample = tavo::normalise(980.0F, 12.0F, 31.0F, std::nullopt);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sample);
        const tavo::Point point = tavo::to_internal_xy(sample, settings);
        benchmark::DoNotOptimize(tavo::nearest_orientation(point, settings.threshold));
    }
}
BENCHMARK(ChooseOrientation);

void WholePassWithoutRotation(benchmark::State& state) {
    const SensorFiles sensor;
    const tavo::Accelerometer accelerometer(sensor.paths());
    const tavo::Settings settings;
    tavo::Orientation last = tavo::Orientation::normal;
    for (auto _ : state) {
        const tavo::AccelSample sample = accelerometer.read_sample(settings.normalization_factor);
        last = tavo::nearest_orientation(tavo::to_internal_xy(sample, settings), settings.threshold).value_or(last);
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(WholePassWithoutRotation);

} // namespace

BENCHMARK_MAIN();
