# SPDX-License-Identifier: MIT
# Reliability runs of the built daemon: the soak and memcheck. Included from
# tests/CMakeLists.txt.
# The soak: TAVO_SOAK_PASSES passes (3,000 unless set; scripts/soak sets 200,000).
add_executable(tavo_soak_tests soak/soak_test.cpp)
target_link_libraries(tavo_soak_tests PRIVATE tavo_stub_desktop tavo_test_compositor tavo_warnings
    GTest::gtest GTest::gtest_main)
add_dependencies(tavo_soak_tests tavo)
target_compile_definitions(tavo_soak_tests PRIVATE TAVO_BINARY="$<TARGET_FILE:tavo>")
gtest_discover_tests(tavo_soak_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS soak)

# valgrind's memcheck over the X11 path, once (label memcheck): in the normal
# build only, since valgrind cannot run a daemon built with AddressSanitizer.
if(NOT TAVO_SANITIZE)
    add_executable(tavo_memcheck_tests process/memcheck_test.cpp)
    target_link_libraries(tavo_memcheck_tests PRIVATE tavo_stub_desktop tavo_warnings GTest::gtest GTest::gtest_main)
    add_dependencies(tavo_memcheck_tests tavo)
    gtest_discover_tests(tavo_memcheck_tests TEST_LIST tavo_memcheck_process_tests DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS memcheck TIMEOUT 300)
endif()

# gtest_discover_tests splits a list of labels into separate property names,
# so the second label, process, is added once every discovered test exists.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/process_labels.cmake)
