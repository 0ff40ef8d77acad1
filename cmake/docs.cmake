# The manual page tolvane(1) and the bash, zsh and fish completions, made at
# build time by tolvane_docs from the options the handlers themselves define.
# The generator is never installed.
include(GNUInstallDirs)

set(tv_docs_src ${CMAKE_CURRENT_SOURCE_DIR}/src/cmd/tolvane)
add_library(tv_docs STATIC ${tv_docs_src}/docs_render.cpp)
target_link_libraries(tv_docs PUBLIC tv_common)
if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE ${tv_docs_src}/docs_render_test.cpp)
  target_link_libraries(unit_tests PRIVATE tv_docs)
endif()

# A cross build runs the generator through the emulator, or goes without.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "manual page and shell completions skipped: no CMAKE_CROSSCOMPILING_EMULATOR to run tolvane_docs")
  add_custom_target(docs COMMAND ${CMAKE_COMMAND} -E echo
                    "manual page and shell completions skipped: no CMAKE_CROSSCOMPILING_EMULATOR")
  return()
endif()

find_program(TV_GZIP gzip REQUIRED)
add_executable(tolvane_docs ${tv_docs_src}/docs_main.cpp)
target_link_libraries(tolvane_docs PRIVATE tv_cmd tv_docs)

set(tv_docs_dir ${CMAKE_CURRENT_BINARY_DIR})
set(tv_docs_files ${tv_docs_dir}/tolvane.1 ${tv_docs_dir}/tolvane.bash ${tv_docs_dir}/_tolvane
    ${tv_docs_dir}/tolvane.fish)
# The target name runs the generator through CMAKE_CROSSCOMPILING_EMULATOR when set.
add_custom_command(
  OUTPUT ${tv_docs_files} ${tv_docs_dir}/tolvane.1.gz
  COMMAND tolvane_docs ${tv_docs_dir}
  # Debian's form: maximum compression, no name or time stored.
  COMMAND ${TV_GZIP} -9nkf ${tv_docs_dir}/tolvane.1
  DEPENDS tolvane_docs
  COMMENT "Making the manual page and the shell completions"
  VERBATIM)
# In the default build, so that an install or a package finds them.
add_custom_target(docs ALL DEPENDS ${tv_docs_files} ${tv_docs_dir}/tolvane.1.gz)

install(FILES ${tv_docs_dir}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tv_docs_dir}/tolvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tolvane)
if(NOT TV_ZSH_COMPLETIONS_DIR)
  set(TV_ZSH_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
install(FILES ${tv_docs_dir}/_tolvane DESTINATION ${TV_ZSH_COMPLETIONS_DIR})
install(FILES ${tv_docs_dir}/tolvane.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

find_program(TV_GROFF groff)
if(TOLVANE_TESTS AND TV_GROFF)
  add_test(NAME docs.ManPageRendersWithoutWarnings
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check-man-page.sh ${tv_docs_dir}/tolvane.1)
endif()
