# Run by CTest when it reads the test list: registers one test per GoogleTest suite of a
# test binary. Each start of a sanitized test binary costs most of a second (relocation
# and shadow set-up), so one process per suite keeps thousands of starts out of a run
# while a failure still names its suite.
function(zv_add_suites prefix exe env)
  if(NOT EXISTS "${exe}")
    add_test("${prefix}:NOT_BUILT" "${prefix}_NOT_BUILT")
    return()
  endif()
  execute_process(COMMAND "${exe}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    add_test("${prefix}:LIST_FAILED" "${exe}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suite lines end in a dot, maybe followed by "  # TypeParam = ..."; test lines are
    # indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      add_test("${prefix}:${suite}" "${exe}" "--gtest_filter=${suite}.*" --gtest_brief=1)
      set_tests_properties("${prefix}:${suite}" PROPERTIES ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
