# Run after a test program is linked (cmake -P): lists its test cases and
# writes the CTest file that registers them, one CTest test per test suite.
#
# Each CTest test is a process, and a process of the sanitizer build costs
# seconds of CPU before its first test and after its last (loading and
# relocating some thirty libraries, the leak check at exit); a suite's cases
# share one. The cases are named one by one in the filter, so a CTest test
# runs exactly the cases listed here, and a failing one is named in its output.
#
# Variables: EXECUTABLE, WORKING_DIRECTORY, CTEST_FILE, EXCLUDE (gtest filter
# of cases never registered: the child helpers), ROOT_FILTER (cases that need
# root: registered apart, with the label "root"), LABELS, TIMEOUT (seconds
# for one case), ENVIRONMENT, DISCOVERY_TIMEOUT.

function(halvane_list_cases filter out_suites)
  execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=${filter}"
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT ${DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${output}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(key "")
  foreach(line IN LISTS lines)
    # A comment names the type or value parameter: it is not part of the name.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^  (.+)$")
      if(key STREQUAL "")
        continue()
      endif()
      list(APPEND cases_${key} "${name_${key}}.${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set(name_${key} "${CMAKE_MATCH_1}")
      list(APPEND suites "${key}")
    else()
      # Anything else is the program's own output before the listing.
      set(key "")
    endif()
  endforeach()
  foreach(key IN LISTS suites)
    set(cases_${key} "${cases_${key}}" PARENT_SCOPE)
    set(name_${key} "${name_${key}}" PARENT_SCOPE)
  endforeach()
  set(${out_suites} "${suites}" PARENT_SCOPE)
endfunction()

function(halvane_write_suites suites suffix labels text_var)
  set(text "${${text_var}}")
  foreach(key IN LISTS suites)
    set(cases "${cases_${key}}")
    list(LENGTH cases count)
    if(count EQUAL 0)
      continue()
    endif()
    list(JOIN cases ":" filter)
    # Each case keeps the time it had alone; an hour bounds a suite that hangs.
    math(EXPR limit "${TIMEOUT} * ${count}")
    if(limit GREATER 3600 AND TIMEOUT LESS 3600)
      set(limit 3600)
    elseif(limit GREATER 3600)
      set(limit ${TIMEOUT})
    endif()
    set(test "${name_${key}}${suffix}")
    string(APPEND text
      "add_test([==[${test}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " TIMEOUT ${limit} ENVIRONMENT [==[${ENVIRONMENT}]==]")
    if(NOT labels STREQUAL "")
      string(APPEND text " LABELS [==[${labels}]==]")
    endif()
    string(APPEND text ")\n")
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

set(text "")
if(ROOT_FILTER STREQUAL "")
  halvane_list_cases("-${EXCLUDE}" suites)
  halvane_write_suites("${suites}" "" "${LABELS}" text)
else()
  halvane_list_cases("-${ROOT_FILTER}:${EXCLUDE}" suites)
  halvane_write_suites("${suites}" "" "${LABELS}" text)
  foreach(key IN LISTS suites)
    unset(cases_${key})
  endforeach()
  halvane_list_cases("${ROOT_FILTER}-${EXCLUDE}" suites)
  if(LABELS STREQUAL "")
    set(root_labels "root")
  else()
    set(root_labels "${LABELS};root")
  endif()
  halvane_write_suites("${suites}" " (root)" "${root_labels}" text)
endif()
file(WRITE "${CTEST_FILE}" "${text}")
