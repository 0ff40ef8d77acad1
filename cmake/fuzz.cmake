# The fuzz targets, src/<package>/<name>_fuzz.cpp, each linked against its
# package's library. With TOLVANE_LIBFUZZER (clang) libFuzzer drives them;
# otherwise a small driver runs them over files, so that every build compiles
# them and ctest runs each over its seed corpus: a target that rots fails the
# test command. tests/fuzz/run.sh makes the libFuzzer build and runs one.
option(TOLVANE_FUZZ "build the fuzz targets" ON)
if(NOT TOLVANE_FUZZ)
  return()
endif()
if(TOLVANE_LIBFUZZER AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOLVANE_LIBFUZZER needs clang")
endif()

if(NOT TOLVANE_LIBFUZZER)
  add_library(tv_fuzz_driver STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/driver.cpp)
endif()
get_property(tv_fuzz_targets GLOBAL PROPERTY TV_FUZZ_TARGETS)
# All of them, for builds that name their targets (scripts/cross-arm64.sh).
add_custom_target(fuzz_targets)
foreach(entry IN LISTS tv_fuzz_targets)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 source)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  add_dependencies(fuzz_targets ${name})
  target_link_libraries(${name} PRIVATE ${package})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(TOLVANE_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE tv_fuzz_driver)
    if(TOLVANE_TESTS)
      add_test(NAME fuzz.${name}
               COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds.sh --run $<TARGET_FILE:${name}>
                       ${CMAKE_BINARY_DIR}/fuzz/seeds-${name})
      set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED tv_package_fixtures
                           ENVIRONMENT "TOLVANE_FUZZ_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
  endif()
endforeach()
if(TOLVANE_TESTS AND NOT TOLVANE_LIBFUZZER)
  # The package fixtures, made once (and only when missing) before the seeds
  # are taken from them.
  add_test(NAME fuzz.fixtures COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/make-fixtures.sh)
  set_tests_properties(fuzz.fixtures PROPERTIES FIXTURES_SETUP tv_package_fixtures)
endif()
