# Reliability runs of the built daemon: faults and bad input, the soak, and
# memcheck. Included from tests/CMakeLists.txt.
add_library(tavo_stub_desktop STATIC process/stub_desktop.cpp)
target_include_directories(tavo_stub_desktop PUBLIC process)
target_link_libraries(tavo_stub_desktop PUBLIC tavo_test_support PRIVATE tavo_warnings)
target_compile_definitions(tavo_stub_desktop PRIVATE TAVO_BINARY="$<TARGET_FILE:tavo>")

add_executable(tavo_fault_tests process/faults_test.cpp process/sensor_faults_test.cpp)
target_link_libraries(tavo_fault_tests PRIVATE tavo_stub_desktop tavo_test_compositor tavo_warnings
    GTest::gtest GTest::gtest_main)
add_dependencies(tavo_fault_tests tavo tavo_test_compositor_main)
target_compile_definitions(tavo_fault_tests PRIVATE TAVO_BINARY="$<TARGET_FILE:tavo>"
    TEST_COMPOSITOR_BINARY="$<TARGET_FILE:tavo_test_compositor_main>")
gtest_discover_tests(tavo_fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "faults;process")

# The soak: TAVO_SOAK_PASSES passes (3,000 unless set; scripts/soak sets 200,000).
add_executable(tavo_soak_tests soak/soak_test.cpp)
target_link_libraries(tavo_soak_tests PRIVATE tavo_stub_desktop tavo_test_compositor tavo_warnings
    GTest::gtest GTest::gtest_main)
add_dependencies(tavo_soak_tests tavo)
target_compile_definitions(tavo_soak_tests PRIVATE TAVO_BINARY="$<TARGET_FILE:tavo>")
gtest_discover_tests(tavo_soak_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS soak)

# What the fuzz targets found, as unit tests in the unit-test binary.
target_sources(tavo_unit_tests PRIVATE unit/fuzz_regressions_test.cpp)

# valgrind's memcheck over the X11 path, once (label memcheck): in the normal
# build only, since valgrind cannot run a daemon built with AddressSanitizer.
if(NOT TAVO_SANITIZE)
    add_executable(tavo_memcheck_tests process/memcheck_test.cpp)
    target_link_libraries(tavo_memcheck_tests PRIVATE tavo_stub_desktop tavo_warnings GTest::gtest GTest::gtest_main)
    add_dependencies(tavo_memcheck_tests tavo)
    gtest_discover_tests(tavo_memcheck_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "memcheck;process" TIMEOUT 300)
endif()
