# Registers a GoogleTest program with CTest.
#
# Each test case in a process of its own costs a program start (Qt's, and the
# sanitizer runtime's) per case: for the app's suite that was fourteen times
# the CPU time of the tests themselves. So by default a program runs as a few
# shards (GoogleTest's own sharding), each one process, side by side under
# `ctest -j`. TAMSEL_TEST_SHARDS=0 registers every case on its own instead,
# for `ctest -R` on a single case while working on it.
set(TAMSEL_TEST_SHARDS 8 CACHE STRING
    "Processes each test program is split into under CTest (0: one per test case)")

include(GoogleTest)

# tamsel_add_gtests(<target> [PREFIX <name prefix>] [FILTER <gtest filter>]
#                   [ENVIRONMENT <VAR=value>...])
function(tamsel_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;FILTER" "ENVIRONMENT")
  # The code under test is built as shipped; the tests' own code needs no
  # optimising, which costs a third of their compile time for nothing.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  if(TAMSEL_TEST_SHARDS EQUAL 0)
    set(extra)
    if(arg_FILTER)
      list(APPEND extra TEST_FILTER "${arg_FILTER}")
    endif()
    if(arg_ENVIRONMENT)
      list(APPEND extra PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 60 ${extra})
    return()
  endif()
  set(filter_arg)
  if(arg_FILTER)
    set(filter_arg "--gtest_filter=${arg_FILTER}")
  endif()
  math(EXPR last "${TAMSEL_TEST_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(name "${arg_PREFIX}${target}.shard${index}")
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}> ${filter_arg})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${TAMSEL_TEST_SHARDS};GTEST_SHARD_INDEX=${index};${arg_ENVIRONMENT}")
  endforeach()
endfunction()
