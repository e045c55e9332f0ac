# Run by CTest when it starts (see pkg_gtest_suites in CMakeLists.txt): lists
# a GoogleTest program's cases and writes CTEST_FILE, a ctest test per suite
# that runs the suite's cases in one process.
#   pkg_list_suites(EXECUTABLE EMULATOR PROPERTIES CTEST_FILE)
# EMULATOR and PROPERTIES are lists; PROPERTIES are set on every suite's test.
function(pkg_list_suites executable emulator properties ctest_file)
  execute_process(COMMAND ${emulator} "${executable}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT 300)
  get_filename_component(name "${executable}" NAME_WE)
  if(NOT status EQUAL 0)
    # A test that fails, naming the cause, rather than a suite silently missing.
    file(WRITE "${ctest_file}"
         "add_test([==[${name}_NOT_LISTED]==] [==[${CMAKE_COMMAND}]==] -E echo "
         "[==[${name} --gtest_list_tests failed (${status}): ${errors}]==])\n"
         "set_tests_properties([==[${name}_NOT_LISTED]==] PROPERTIES WILL_FAIL TRUE)\n")
    return()
  endif()

  set(quoted_emulator "")
  foreach(part IN LISTS emulator)
    string(APPEND quoted_emulator " [==[${part}]==]")
  endforeach()
  set(quoted_properties "")
  foreach(part IN LISTS properties)
    string(APPEND quoted_properties " [==[${part}]==]")
  endforeach()

  # Suites are the lines that do not start with a space: "Suite." or
  # "Prefix/Suite.", perhaps followed by a comment on the type.
  set(script "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND script
             "add_test([==[${suite}]==]${quoted_emulator} [==[${executable}]==] "
             "[==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${suite}]==] PROPERTIES${quoted_properties})\n")
    endif()
  endforeach()
  file(WRITE "${ctest_file}" "${script}")
endfunction()
