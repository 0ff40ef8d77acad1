# The manual page tolvane(1) and the bash, zsh and fish completions, made at
# build time by tolvane_docs from the command table and the options each row
# declares.
# The generator is never installed.
include(GNUInstallDirs)

set(tv_docs_src ${CMAKE_CURRENT_SOURCE_DIR}/src/cmd/tolvane)

# The shell code of the completions lives in cmake/completion.<shell>.in;
# they are compiled into the generator as they are, which fills in the data.
set(tv_templates_text "// Made by cmake/docs.cmake from cmake/completion.*.in.\n#pragma once\n\n#include <string_view>\n\nnamespace docs {\n")
foreach(shell IN ITEMS bash zsh fish)
  set(tv_template ${CMAKE_CURRENT_SOURCE_DIR}/cmake/completion.${shell}.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tv_template})
  file(READ ${tv_template} tv_template_text)
  string(SUBSTRING ${shell} 0 1 tv_first)
  string(TOUPPER ${tv_first} tv_first)
  string(SUBSTRING ${shell} 1 -1 tv_rest)
  string(APPEND tv_templates_text
         "inline constexpr std::string_view s${tv_first}${tv_rest}Template = R\"template(${tv_template_text})template\";\n")
endforeach()
string(APPEND tv_templates_text "}  // namespace docs\n")
# Rewritten only when changed, so that a configure run rebuilds nothing.
file(WRITE ${CMAKE_BINARY_DIR}/generated/completion_templates.h.new "${tv_templates_text}")
configure_file(${CMAKE_BINARY_DIR}/generated/completion_templates.h.new
               ${CMAKE_BINARY_DIR}/generated/completion_templates.h COPYONLY)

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
find_program(TV_SHELLCHECK shellcheck)
if(TOLVANE_TESTS AND TV_SHELLCHECK)
  add_test(NAME docs.BashCompletionPassesShellcheck
           COMMAND ${TV_SHELLCHECK} --shell=bash ${tv_docs_dir}/tolvane.bash)
endif()
