# The hardening flags of Debian's own builds, for every program and test and so
# for the package: stack protector, fortified functions (in optimised builds),
# format checks, read-only relocations and immediate binding, in a
# position-independent program; and on top of them stack clash protection and
# control-flow protection (Intel CET), wherever the compiler has them.
#
# The Debian flags come from dpkg-buildflags when it is installed: the flags it
# gives with every hardening feature on, less those it gives with every
# feature off (its optimisation, debug and path-mapping flags, which the build
# type decides here). Without dpkg-buildflags the flags of Debian 12 are used.
# A flag the environment already gave (CXXFLAGS, LDFLAGS: the package build
# passes dpkg-buildflags' own) is not given twice.
#
# The sanitizer and fuzz builds keep their own flags; -DTAVELO_HARDENING=OFF
# builds without these.
option(TAVELO_HARDENING "Build with the hardening flags of Debian's builds" ON)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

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

# _tavelo_link_works(<out_var> <link options...>): whether a small C++ program
# that uses the standard library links with these options on top of the
# flags found so far (a fresh check for every set of options).
function(_tavelo_link_works out_var)
  string(MAKE_C_IDENTIFIER "TAVELO_LINKS_${ARGN}" var)
  set(CMAKE_REQUIRED_FLAGS "${tavelo_check_flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${tavelo_LDFLAGS} ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles(
    "#include <string>\nint main(int argc, char** argv) { return std::string(argv[0]).size() > 1 + argc; }"
    ${var})
  set(${out_var} ${${var}} PARENT_SCOPE)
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

  # Stack clash protection (probes every page of a large stack frame, so a
  # frame cannot jump over the guard page) and control-flow protection
  # (ENDBR64 at every indirect branch target, and shadow-stack compatible
  # code): Debian 12's dpkg-buildflags gives neither on amd64, GCC 12 has
  # both. -fcf-protection exists only for x86; elsewhere it is left out.
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TAVELO_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var} AND NOT flag IN_LIST tavelo_CXXFLAGS)
      list(APPEND tavelo_CXXFLAGS ${flag})
    endif()
  endforeach()

  # A program is marked as fit for control-flow protection (the IBT and SHSTK
  # properties) only when every object linked into it is marked. In Debian 12
  # the C library's start files (Scrt1.o, crti.o, crtn.o) and its atexit
  # (libc_nonshared.a) are not, while its libstdc++ and libgcc are, so the
  # mark would be lost although the program's code and its runtime carry the
  # protection. Those pieces are fit for it (plain calls and returns; _start
  # is entered by the kernel, atexit only called directly) but for one thing:
  # _init and _fini (crti.o), which the dynamic loader calls through DT_INIT
  # and DT_FINI, begin without ENDBR64. They do
  # nothing in a program that is not built for profiling (the constructors run
  # from .init_array), so the program is linked without DT_INIT and DT_FINI
  # (-init and -fini name no function) and marked with -z ibt -z shstk. Where
  # the start files are marked (Debian 13 and later) none of this is needed,
  # and the check below finds so. Only the programs the package installs are
  # linked so (tavelo_mark_cet), each made of this build's objects and the
  # marked runtime; the tests link code built without the protection.
  list(JOIN tavelo_CXXFLAGS " " tavelo_check_flags)
  set(tavelo_cet_note "")
  set(TAVELO_CET_LINK_OPTIONS "")
  if(TAVELO_HAS_fcf_protection AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    _tavelo_link_works(tavelo_cet_marked -Wl,-z,cet-report=error)
    if(NOT tavelo_cet_marked)
      set(tavelo_cet_links
        -Wl,-init,tavelo_no_dt_init -Wl,-fini,tavelo_no_dt_fini -Wl,-z,ibt -Wl,-z,shstk)
      _tavelo_link_works(tavelo_cet_ok ${tavelo_cet_links})
      if(tavelo_cet_ok)
        set(TAVELO_CET_LINK_OPTIONS ${tavelo_cet_links})
        list(JOIN tavelo_cet_links " " tavelo_cet_note)
        set(tavelo_cet_note "; the installed programs also ${tavelo_cet_note} (the C library's start files carry no CET mark)")
      endif()
    endif()
  endif()

  # The flags the environment gave (a package build) are not given again.
  separate_arguments(tavelo_env_cxx UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  separate_arguments(tavelo_env_ld UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
  foreach(which CPPFLAGS CXXFLAGS)
    foreach(flag IN LISTS tavelo_${which})
      if(flag IN_LIST tavelo_env_cxx)
        list(REMOVE_ITEM tavelo_${which} ${flag})
      endif()
    endforeach()
  endforeach()
  foreach(flag IN LISTS tavelo_LDFLAGS)
    if(flag IN_LIST tavelo_env_ld)
      list(REMOVE_ITEM tavelo_LDFLAGS ${flag})
    endif()
  endforeach()

  list(JOIN tavelo_CPPFLAGS " " shown)
  foreach(which CXXFLAGS LDFLAGS)
    list(JOIN tavelo_${which} " " more)
    string(APPEND shown " ${more}")
  endforeach()
  string(STRIP "${shown}" shown)
  if(tavelo_env_cxx OR tavelo_env_ld)
    set(shown "${shown} (on top of the environment's CXXFLAGS and LDFLAGS)")
  endif()
  message(STATUS "Hardening flags (${tavelo_hardening_source}): ${shown}${tavelo_cet_note}")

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

# tavelo_mark_cet(<target>): links an installed program with the options that
# mark it as fit for control-flow protection where the start files lack the
# mark (see above); nothing elsewhere.
function(tavelo_mark_cet target)
  if(TAVELO_CET_LINK_OPTIONS)
    target_link_options(${target} PRIVATE ${TAVELO_CET_LINK_OPTIONS})
  endif()
endfunction()
