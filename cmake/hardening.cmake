# Debian's full hardening flags, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives them for the target architecture: fortify, stack
# protector, relro and bind-now; stack clash protection and PIE on top where
# this dpkg leaves them to the compiler's defaults. The build type keeps its
# own -O and -g; the file prefix map is left out, as it would put the source
# folder into every compile and defeat the compiler cache across clones.
option(TOLVANE_HARDENING "build with Debian's full hardening flags" ON)
if(NOT TOLVANE_HARDENING)
  return()
endif()

set(tv_cppflags -Wdate-time -D_FORTIFY_SOURCE=2)
set(tv_cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
set(tv_ldflags -Wl,-z,relro -Wl,-z,now)
find_program(TV_DPKG_BUILDFLAGS dpkg-buildflags)
if(TV_DPKG_BUILDFLAGS)
  set(tv_host_arch "")
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(tv_host_arch DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  endif()
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${tv_host_arch}
                            ${TV_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE tv_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tv_status)
    if(NOT tv_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(tv_flags UNIX_COMMAND "${tv_flags}")
    list(FILTER tv_flags EXCLUDE REGEX "^(-g|-O[0-9sg]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    string(TOLOWER ${kind} tv_kind)
    set(tv_${tv_kind} ${tv_flags})
  endforeach()
endif()

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fstack-clash-protection TV_HAVE_STACK_CLASH)
if(TV_HAVE_STACK_CLASH)
  list(APPEND tv_cxxflags -fstack-clash-protection)
endif()

add_compile_options(${tv_cppflags} ${tv_cxxflags})
add_link_options(${tv_ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
