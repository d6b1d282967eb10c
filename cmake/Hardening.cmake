# The hardening flags of Debian's own builds, for every program and test and so
# for the package: stack protector, fortified functions (in optimised builds),
# format checks, read-only relocations and immediate binding, in a
# position-independent program.
#
# They come from dpkg-buildflags when it is installed: the flags it gives with
# every hardening feature on, less those it gives with every feature off (its
# optimisation, debug and path-mapping flags, which the build type decides
# here). Without dpkg-buildflags the flags of Debian 12 are used.
#
# The sanitizer and fuzz builds keep their own flags; -DTAVELO_HARDENING=OFF
# builds without these.
option(TAVELO_HARDENING "Build with the hardening flags of Debian's builds" ON)

# _tavelo_buildflags(<features> <FLAGS> <out_var>): dpkg-buildflags --get with
# DEB_BUILD_MAINT_OPTIONS=hardening=<features>, as a list.
function(_tavelo_buildflags features which out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${features}
      ${TAVELO_DPKG_BUILDFLAGS} --get ${which}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${which} failed (${rc})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

# TAVELO_HARDENED: whether this build's optimised programs carry the flags.
set(TAVELO_HARDENED OFF)
if(TAVELO_HARDENING AND NOT TAVELO_SANITIZE AND NOT TAVELO_FUZZ)
  set(TAVELO_HARDENED ON)
  find_program(TAVELO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TAVELO_DPKG_BUILDFLAGS)
    set(tavelo_hardening_source "dpkg-buildflags")
    foreach(which CPPFLAGS CXXFLAGS LDFLAGS)
      _tavelo_buildflags(+all ${which} all_on)
      _tavelo_buildflags(-all ${which} all_off)
      if(all_off)
        list(REMOVE_ITEM all_on ${all_off})
      endif()
      set(tavelo_${which} ${all_on})
    endforeach()
  else()
    set(tavelo_hardening_source "the flags of Debian 12")
    set(tavelo_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(tavelo_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(tavelo_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  list(JOIN tavelo_CPPFLAGS " " shown)
  foreach(which CXXFLAGS LDFLAGS)
    list(JOIN tavelo_${which} " " more)
    string(APPEND shown " ${more}")
  endforeach()
  message(STATUS "Hardening flags (${tavelo_hardening_source}): ${shown}")

  # Fortified functions need optimisation (glibc warns without it), so an
  # unoptimised Debug build goes without them.
  foreach(flag IN LISTS tavelo_CPPFLAGS tavelo_CXXFLAGS)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(${tavelo_LDFLAGS})
  # A position-independent program: GCC on Debian makes one by default; this
  # asks for it wherever the compiler supports it.
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE tavelo_pie_message LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
