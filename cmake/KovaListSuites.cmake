# Run at build time, after a test program is linked: asks the program for
# its tests (--gtest_list_tests) and writes the names of their suites, as
# the CMake list kova_suites, into OUT. kova_test()'s CTest include file
# reads it and adds one test per suite.
#   cmake -D PROGRAM=<test program> -D OUT=<file> -P KovaListSuites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()
# A suite is a line that starts in the first column and ends its name with
# '.', before an optional comment ("Suite/0.  # TypeParam = int").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} lists no test")
endif()
file(WRITE "${OUT}.new" "set(kova_suites [==[${suites}]==])\n")
file(RENAME "${OUT}.new" "${OUT}")
