# SPDX-License-Identifier: MIT
# The tablet-mode switches of an emulated convertible (umockdev). Included
# from tests/CMakeLists.txt.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)

add_executable(tavo_tablet_mode_tests process/tablet_mode_test.cpp process/switch_bed.cpp
    process/sway_recipe_test.cpp process/real_peers.cpp process/mode_hooks_test.cpp)
target_link_libraries(tavo_tablet_mode_tests PRIVATE tavo_stub_desktop tavo_test_compositor PkgConfig::UMOCKDEV
    tavo_warnings GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(tavo_tablet_mode_tests tavo tavoctl)
target_compile_definitions(tavo_tablet_mode_tests PRIVATE TAVOCTL_BINARY="$<TARGET_FILE:tavoctl>"
    TAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RECIPES_PATH="${TAVO_RECIPES}")
gtest_discover_tests(tavo_tablet_mode_tests TEST_FILTER "-Real*" DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process)
# Real sway checks the recipe: a sway process must not meet the tests that
# ask the real pidof.
gtest_discover_tests(tavo_tablet_mode_tests TEST_FILTER "Real*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "peer;process" RESOURCE_LOCK pidof)

# Tablet mode from a hinge sensor, an accelerometer pair, or tavoctl.
add_executable(tavo_tablet_sources_tests process/tablet_sources_test.cpp process/switch_bed.cpp)
target_link_libraries(tavo_tablet_sources_tests PRIVATE tavo_stub_desktop PkgConfig::UMOCKDEV tavo_warnings
    GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(tavo_tablet_sources_tests tavo tavoctl)
target_compile_definitions(tavo_tablet_sources_tests PRIVATE TAVOCTL_BINARY="$<TARGET_FILE:tavoctl>")
gtest_discover_tests(tavo_tablet_sources_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process)

# The posture in tavoctl's status.
add_executable(tavo_control_tablet_tests process/control_tablet_test.cpp process/switch_bed.cpp)
target_link_libraries(tavo_control_tablet_tests PRIVATE tavo_stub_desktop PkgConfig::UMOCKDEV tavo_warnings
    GTest::gtest GTest::gtest_main)
add_dependencies(tavo_control_tablet_tests tavo tavoctl)
target_compile_definitions(tavo_control_tablet_tests PRIVATE TAVOCTL_BINARY="$<TARGET_FILE:tavoctl>")
gtest_discover_tests(tavo_control_tablet_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process)

# Accelerometers that go and come back with udev's events, in a umockdev test
# bed whose uevents this process sends: it runs under umockdev's preload.
add_executable(tavo_udev_hotplug_tests process/udev_hotplug_test.cpp process/iio_bed.cpp)
target_link_libraries(tavo_udev_hotplug_tests PRIVATE tavo_stub_desktop PkgConfig::UMOCKDEV tavo_warnings
    GTest::gtest GTest::gtest_main)
add_dependencies(tavo_udev_hotplug_tests tavo)
gtest_discover_tests(tavo_udev_hotplug_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process
    ENVIRONMENT LD_PRELOAD=libumockdev-preload.so.0)

# The built-in touchscreens and pens found on X11, from emulated input devices.
add_executable(tavo_touch_devices_tests process/x11_touch_test.cpp process/switch_bed.cpp)
target_link_libraries(tavo_touch_devices_tests PRIVATE tavo_stub_desktop tavo_test_compositor PkgConfig::UMOCKDEV
    tavo_warnings GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(tavo_touch_devices_tests tavo)
gtest_discover_tests(tavo_touch_devices_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process)
