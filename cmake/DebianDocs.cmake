# The documents of the Debian package and of an install beside the program,
# and the checks that keep them in step with the files they come from:
#   - debian/changelog is CHANGELOG.md in the format of a Debian changelog
#     (a native package's changelog.gz is read as one), each entry signed by
#     the Maintainer of debian/control;
#   - debian/copyright is LICENSE in Debian's machine-readable copyright
#     format;
#   - the manual pages carry the project's version and the month of its
#     release on their title line (@TAVELO_VERSION@, @TAVELO_DATE@);
#   - compressed copies (gzip -9n: no name or time stamp in the header, so the
#     same input always gives the same bytes).
#
# Included by the build, it defines the functions. Run as a script it does one
# of them (the build's steps, the tests and the release routine use this):
#   cmake -DTAVELO_DOC=check -DSOURCE=dir -P DebianDocs.cmake
#         (debian/changelog and debian/copyright as CHANGELOG.md and LICENSE
#         of the source tree make them; stops with the difference)
#   cmake -DTAVELO_DOC=update -DSOURCE=dir -P DebianDocs.cmake
#         (writes debian/changelog from CHANGELOG.md; SOURCE defaults to the
#         tree this file is in)
#   cmake -DTAVELO_DOC=changelog -DIN=CHANGELOG.md -DVERSION=x.y.z
#         -DMAINTAINER="Name <address>" -DOUT=changelog -P DebianDocs.cmake
#   cmake -DTAVELO_DOC=copyright -DIN=LICENSE -DOUT=copyright -P DebianDocs.cmake
#   cmake -DTAVELO_DOC=manpage -DIN=page.1 -DVERSION=x.y.z -DDATE=YYYY-MM-DD
#         -DOUT=page.1 -P DebianDocs.cmake
#   cmake -DTAVELO_DOC=gzip -DIN=file -DOUT=file.gz -P DebianDocs.cmake
#
# CHANGELOG.md holds an introduction, then one section per release, newest
# first:
#   ## 11.16.1 - 2026-12-24
#
#   - One change, in lines of at most 78 columns,
#     continued by lines indented by two blanks.
# The newest section's version must be the project's version.

# Run as a script, it keeps to the build's policies (empty list elements,
# the blank lines of a file, count as elements).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The lines of a file, with ";", "[" and "]" kept out of CMake's list syntax.
# _tavelo_unquote gives a line back as written.
function(_tavelo_file_lines file out_var)
  file(READ "${file}" text)
  string(ASCII 1 semi)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

function(_tavelo_unquote line out_var)
  string(ASCII 1 semi)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE "${semi}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

# Writes the file only when its bytes change, so that configuring again does
# not make the build compress it again.
function(_tavelo_write_if_changed out text)
  file(WRITE "${out}.new" "${text}")
  file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.new")
endfunction()

# The trailer date of a Debian changelog entry for YYYY-MM-DD (RFC 2822, at
# midnight UTC): "Thu, 24 Dec 2026 00:00:00 +0000".
function(_tavelo_changelog_date iso out_var)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md: '${iso}' is not a date YYYY-MM-DD")
  endif()
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  set(days 31 29 31 30 31 30 31 31 30 31 30 31)
  if(m LESS 1 OR m GREATER 12)
    message(FATAL_ERROR "CHANGELOG.md: '${iso}' has no month ${m}")
  endif()
  math(EXPR mi "${m} - 1")
  list(GET days ${mi} last)
  math(EXPR r4 "${y} % 4")
  math(EXPR r100 "${y} % 100")
  math(EXPR r400 "${y} % 400")
  if(m EQUAL 2 AND NOT (r4 EQUAL 0 AND NOT r100 EQUAL 0) AND NOT r400 EQUAL 0)
    set(last 28)
  endif()
  if(d LESS 1 OR d GREATER last)
    message(FATAL_ERROR "CHANGELOG.md: '${iso}' has no day ${d}")
  endif()
  # The day of the week (Sakamoto's method; 0 is Sunday).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET offsets ${mi} offset)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR wd "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${wd} wname)
  list(GET months ${mi} mname)
  set(${out_var} "${wname}, ${CMAKE_MATCH_3} ${mname} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# tavelo_debian_changelog(<CHANGELOG.md> <version> <maintainer> <out>): writes
# the Debian changelog; stops with an error when the newest release is not
# <version> or a line does not fit the format above.
function(tavelo_debian_changelog in version maintainer out)
  _tavelo_file_lines("${in}" lines)
  set(result "")
  set(entry "")
  set(trailer "")
  set(first_version "")
  set(n 0)
  foreach(raw IN LISTS lines)
    math(EXPR n "${n} + 1")
    _tavelo_unquote("${raw}" line)
    string(LENGTH "${line}" width)
    if(line MATCHES "^## ")
      if(NOT line MATCHES "^## ([0-9]+(\\.[0-9]+)*) - ([0-9-]+)$")
        message(FATAL_ERROR "${in}:${n}: a release heading is '## VERSION - YYYY-MM-DD': ${line}")
      endif()
      set(v ${CMAKE_MATCH_1})
      _tavelo_changelog_date("${CMAKE_MATCH_3}" date)
      if(trailer)
        if(NOT entry)
          message(FATAL_ERROR "${in}: release ${previous} lists no change")
        endif()
        string(APPEND result "${entry}\n${trailer}\n\n")
      endif()
      if(NOT first_version)
        set(first_version ${v})
      endif()
      set(previous ${v})
      string(APPEND result "tavelo (${v}) unstable; urgency=medium\n\n")
      set(entry "")
      set(trailer " -- ${maintainer}  ${date}")
    elseif(NOT trailer OR line STREQUAL "")
      # The introduction before the first release, and blank lines.
    elseif(width GREATER 78)
      message(FATAL_ERROR "${in}:${n}: longer than 78 columns")
    elseif(line MATCHES "^- (.+)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  ([^ ].*)$" AND entry)
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    else()
      message(FATAL_ERROR "${in}:${n}: a change is a line '- text' with lines indented by two blanks after it: ${line}")
    endif()
  endforeach()
  if(NOT trailer)
    message(FATAL_ERROR "${in}: no release heading '## VERSION - YYYY-MM-DD'")
  endif()
  if(NOT entry)
    message(FATAL_ERROR "${in}: release ${previous} lists no change")
  endif()
  if(NOT first_version STREQUAL version)
    message(FATAL_ERROR
      "${in}: the newest release is ${first_version}, the project's version is ${version}: "
      "give the release its section, or the project its version")
  endif()
  string(APPEND result "${entry}\n${trailer}\n")
  # Code spans read as plain words in a Debian changelog.
  string(REPLACE "`" "" result "${result}")
  _tavelo_write_if_changed("${out}" "${result}")
endfunction()

# tavelo_debian_copyright(<LICENSE> <out>): the MIT (Expat) license of
# LICENSE as a machine-readable copyright file; its Copyright line and its
# text come from LICENSE.
function(tavelo_debian_copyright in out)
  _tavelo_file_lines("${in}" lines)
  set(holder "")
  set(text "")
  foreach(raw IN LISTS lines)
    _tavelo_unquote("${raw}" line)
    if(NOT holder)
      if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(holder "${CMAKE_MATCH_1}")
      endif()
    elseif(line STREQUAL "")
      if(text)
        string(APPEND text " .\n")
      endif()
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(NOT holder OR NOT text)
    message(FATAL_ERROR "${in}: no 'Copyright (c) ...' line followed by the license text")
  endif()
  string(CONCAT copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: tavelo\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "${text}")
  _tavelo_write_if_changed("${out}" "${copyright}")
endfunction()

# tavelo_gzip(<in> <out>): gzip -9n of <in>.
function(tavelo_gzip in out)
  find_program(TAVELO_GZIP gzip REQUIRED)
  execute_process(COMMAND "${TAVELO_GZIP}" -9n -c "${in}" OUTPUT_FILE "${out}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in}: ${rc}")
  endif()
endfunction()

# tavelo_newest_release(<CHANGELOG.md> <version_var> <date_var>): the version
# and date (YYYY-MM-DD) of the newest release heading.
function(tavelo_newest_release in version_var date_var)
  file(STRINGS "${in}" headings REGEX "^## ")
  list(LENGTH headings count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${in}: no release heading '## VERSION - YYYY-MM-DD'")
  endif()
  list(GET headings 0 first)
  if(NOT first MATCHES "^## ([0-9]+(\\.[0-9]+)*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    message(FATAL_ERROR "${in}: a release heading is '## VERSION - YYYY-MM-DD': ${first}")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${date_var} ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

# tavelo_debian_version(<debian/changelog> <version_var>): the version of the
# newest entry.
function(tavelo_debian_version in version_var)
  file(STRINGS "${in}" first LIMIT_COUNT 1)
  if(NOT first MATCHES "^tavelo \\(([^)]+)\\) ")
    message(FATAL_ERROR "${in}: the first line is not 'tavelo (VERSION) ...': ${first}")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# tavelo_debian_maintainer(<debian/control> <out_var>): its Maintainer field.
function(tavelo_debian_maintainer in out_var)
  file(STRINGS "${in}" lines REGEX "^Maintainer: ")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${in}: no single Maintainer field")
  endif()
  string(REGEX REPLACE "^Maintainer: *" "" maintainer "${lines}")
  set(${out_var} "${maintainer}" PARENT_SCOPE)
endfunction()

# tavelo_manual_page(<in> <version> <date> <out>): the page with the version
# and the month and year of the release date on its title line.
function(tavelo_manual_page in version date out)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-[0-9][0-9]$")
    message(FATAL_ERROR "manual page ${in}: '${date}' is not a date YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR mi "1${CMAKE_MATCH_2} - 101")
  set(months January February March April May June July August September
    October November December)
  list(GET months ${mi} month)
  file(READ "${in}" page)
  if(NOT page MATCHES "\n\\.TH [^\n]*@TAVELO_VERSION@" AND NOT page MATCHES "^\\.TH [^\n]*@TAVELO_VERSION@")
    message(FATAL_ERROR "${in}: the title line (.TH) has no @TAVELO_VERSION@")
  endif()
  string(REPLACE "@TAVELO_VERSION@" "${version}" page "${page}")
  string(REPLACE "@TAVELO_DATE@" "${month} ${year}" page "${page}")
  _tavelo_write_if_changed("${out}" "${page}")
endfunction()

# _tavelo_expect_same(<made> <kept> <what>): stops, naming the first line
# that differs, unless the two files hold the same bytes.
function(_tavelo_expect_same made kept what fix)
  file(READ "${made}" want)
  if(EXISTS "${kept}")
    file(READ "${kept}" have)
  else()
    set(have "")
  endif()
  if(want STREQUAL have)
    return()
  endif()
  _tavelo_file_lines("${made}" want_lines)
  set(have_lines "")
  if(EXISTS "${kept}")
    _tavelo_file_lines("${kept}" have_lines)
  endif()
  list(LENGTH want_lines nw)
  list(LENGTH have_lines nh)
  set(i 0)
  set(detail "")
  while(i LESS nw OR i LESS nh)
    set(w "(end of file)")
    set(h "(end of file)")
    if(i LESS nw)
      list(GET want_lines ${i} w)
      _tavelo_unquote("${w}" w)
    endif()
    if(i LESS nh)
      list(GET have_lines ${i} h)
      _tavelo_unquote("${h}" h)
    endif()
    if(NOT w STREQUAL h)
      math(EXPR line "${i} + 1")
      set(detail "line ${line} is\n  ${h}\nbut should be\n  ${w}")
      break()
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  if(NOT detail)
    set(detail "the line ends differ")
  endif()
  message(FATAL_ERROR "${kept} is not in step with ${what}: ${detail}\n${fix}")
endfunction()

# The command that writes debian/changelog from CHANGELOG.md.
set(_tavelo_update_command
  "Write it from CHANGELOG.md with: cmake -DTAVELO_DOC=update -P cmake/DebianDocs.cmake")

# tavelo_check_debian(<source dir> <scratch dir>): debian/changelog and
# debian/copyright hold exactly what CHANGELOG.md and LICENSE make.
function(tavelo_check_debian source scratch)
  tavelo_newest_release("${source}/CHANGELOG.md" version date)
  tavelo_debian_maintainer("${source}/debian/control" maintainer)
  file(MAKE_DIRECTORY "${scratch}")
  tavelo_debian_changelog("${source}/CHANGELOG.md" ${version} "${maintainer}"
    "${scratch}/changelog")
  _tavelo_expect_same("${scratch}/changelog" "${source}/debian/changelog"
    "CHANGELOG.md" "${_tavelo_update_command}")
  tavelo_debian_copyright("${source}/LICENSE" "${scratch}/copyright")
  _tavelo_expect_same("${scratch}/copyright" "${source}/debian/copyright"
    "LICENSE" "It is LICENSE in Debian's machine-readable format (cmake/DebianDocs.cmake, tavelo_debian_copyright).")
endfunction()

# tavelo_update_debian_changelog(<source dir>): writes debian/changelog from
# CHANGELOG.md.
function(tavelo_update_debian_changelog source)
  tavelo_newest_release("${source}/CHANGELOG.md" version date)
  tavelo_debian_maintainer("${source}/debian/control" maintainer)
  tavelo_debian_changelog("${source}/CHANGELOG.md" ${version} "${maintainer}"
    "${source}/debian/changelog")
  message(STATUS "${source}/debian/changelog: tavelo (${version}) from CHANGELOG.md")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TAVELO_DOC)
  if(NOT DEFINED SOURCE)
    get_filename_component(SOURCE "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  if(TAVELO_DOC STREQUAL "changelog")
    tavelo_debian_changelog("${IN}" "${VERSION}" "${MAINTAINER}" "${OUT}")
  elseif(TAVELO_DOC STREQUAL "copyright")
    tavelo_debian_copyright("${IN}" "${OUT}")
  elseif(TAVELO_DOC STREQUAL "manpage")
    tavelo_manual_page("${IN}" "${VERSION}" "${DATE}" "${OUT}")
  elseif(TAVELO_DOC STREQUAL "gzip")
    tavelo_gzip("${IN}" "${OUT}")
  elseif(TAVELO_DOC STREQUAL "check")
    string(RANDOM LENGTH 12 tag)
    set(scratch "${CMAKE_CURRENT_BINARY_DIR}/.tavelo-check-${tag}")
    tavelo_check_debian("${SOURCE}" "${scratch}")
    file(REMOVE_RECURSE "${scratch}")
  elseif(TAVELO_DOC STREQUAL "update")
    tavelo_update_debian_changelog("${SOURCE}")
  else()
    message(FATAL_ERROR "TAVELO_DOC is changelog, copyright, manpage, gzip, check or update, not ${TAVELO_DOC}")
  endif()
endif()
