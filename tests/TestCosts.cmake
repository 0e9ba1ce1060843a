# vantorel_test_costs(<test> <seconds> [<test> <seconds> ...]): how long each test takes on 2 CPUs,
# as its COST. CTest starts the costliest tests first; without the timings of an earlier run (a
# fresh build folder, as in CI) it would start them in the order they were declared and could
# end the run waiting on one of them alone. Also for GoogleTest cases, which CTest learns only
# when it runs (DISCOVERY_MODE PRE_TEST): the costs are in a file CTest reads after the cases'
# own, so call this after the directory's vantorel_add_test. A name no test has is ignored.
function(vantorel_test_costs)
  set(text "")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name seconds)
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES COST ${seconds})\n")
  endwhile()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/vantorel_test_costs.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
