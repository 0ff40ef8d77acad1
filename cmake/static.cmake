# One self-contained binary (TOLVANE_STATIC): every library from its static
# archive and the tool linked -static-pie, so that it runs on any Linux of its
# architecture. scripts/build-static.sh builds the libraries Debian has no
# usable archive of (OpenSSL, libcurl, libzip, libplist) and names their
# prefixes in CMAKE_PREFIX_PATH; the others are Debian's own archives.
option(TOLVANE_STATIC "link the tool statically, as a static PIE" OFF)
if(NOT TOLVANE_STATIC)
  return()
endif()

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS ON)
# The libraries' own dependencies too (Libs.private).
set(PKG_CONFIG_ARGN --static)
if(CMAKE_CROSSCOMPILING)
  # Searched as they are, and before the target's root, where Debian's own
  # archives (libcurl.a, built with GSSAPI) would be found first.
  list(PREPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()

# Our OpenSSL, not the build machine's headers (which a cross build would
# otherwise find first under its root).
foreach(tv_prefix IN LISTS CMAKE_PREFIX_PATH)
  if(EXISTS ${tv_prefix}/include/openssl/opensslv.h AND EXISTS ${tv_prefix}/lib/libcrypto.a)
    set(OPENSSL_INCLUDE_DIR ${tv_prefix}/include)
    set(OPENSSL_CRYPTO_LIBRARY ${tv_prefix}/lib/libcrypto.a)
    set(OPENSSL_SSL_LIBRARY ${tv_prefix}/lib/libssl.a)
    break()
  endif()
endforeach()

# CMake's FindCURL links libcurl.a alone: its pkg-config file names what it
# was built with (c-ares, OpenSSL, zlib).
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(TV_CURL_STATIC REQUIRED IMPORTED_TARGET libcurl)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::TV_CURL_STATIC)

# The passwd database is read without NSS (platform/system.cpp): a static
# glibc would load the machine's NSS modules, built for another glibc.
add_compile_definitions(TOLVANE_STATIC)
# What position-independent executables are linked with (hardening.cmake
# turns them on): a -pie of its own after -static-pie would win.
set(CMAKE_C_LINK_OPTIONS_PIE ${CMAKE_C_COMPILE_OPTIONS_PIE} -static-pie)
set(CMAKE_CXX_LINK_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} -static-pie)
# Control-flow protection where dpkg-buildflags leaves it to the compiler.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()

# The RPM of the static binary (`cpack -G RPM`), for Fedora, RHEL and Amazon
# Linux: zsh looks for completions in site-functions there.
set(TV_ZSH_COMPLETIONS_DIR share/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/licenses/${PROJECT_NAME})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RPM_PACKAGE_LICENSE "ASL 2.0")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE")
# Folders the distributions' own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/zsh /usr/share/zsh/site-functions /usr/share/fish
    /usr/share/fish/vendor_completions.d /usr/share/licenses /usr/share/man /usr/share/man/man1)
