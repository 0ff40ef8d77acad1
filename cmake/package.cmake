# Installation (GNUInstallDirs) and the Debian package: `cpack -G DEB` in the
# build folder makes tolvane_<version>_<arch>.deb.
include(GNUInstallDirs)
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# As dh_strip does: the compilers' notes in .comment are of no use installed.
if(CMAKE_OBJCOPY)
  add_custom_command(TARGET tolvane POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                     $<TARGET_FILE:tolvane> VERBATIM)
endif()

set(TV_MAINTAINER "Tolvane tools <tools@tolvane.invalid>")

# The package's changelog is made from CHANGELOG.md, whose newest entry must
# be this version.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md tv_newest REGEX "^## " LIMIT_COUNT 1)
if(NOT tv_newest MATCHES "^## ${PROJECT_VERSION} - ")
  message(FATAL_ERROR "CHANGELOG.md: the newest entry is not ${PROJECT_VERSION}: ${tv_newest}")
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/debian-changelog.sh ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME}
          ${TV_MAINTAINER} ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/cmake/debian-changelog.sh
  VERBATIM)
add_custom_target(tv_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installing (and packaging) needs only what is installed, not every test
# program: scripts/build.sh builds everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line management tool of the Tolvane attestation service")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane attests mobile apps: it decides whether a running app is a genuine,\n"
    "registered build on a trustworthy device before the app's back-end APIs\n"
    "accept its requests. With tolvane, developers and their CI pipelines manage\n"
    "a Tolvane account from the command line: app registrations from .apk, .aab\n"
    "and .ipa packages, protected API domains and their TLS pins, security\n"
    "policies, devices, SDK downloads, token keys, users and integrations.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
