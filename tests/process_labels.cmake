# SPDX-License-Identifier: MIT
# Run by ctest after the discovered tests are defined (see reliability.cmake):
# the peer, fault and memcheck runs of the built daemon are process tests too.
foreach(label IN ITEMS peer faults memcheck)
    foreach(test_name IN LISTS tavo_${label}_process_tests)
        set_tests_properties("${test_name}" PROPERTIES LABELS "${label};process")
    endforeach()
endforeach()
