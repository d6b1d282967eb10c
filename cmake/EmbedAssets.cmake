# Writes a C++ source that holds the web console's page files, so that the
# program serves them without reading anything at run time:
#   cmake -DOUTPUT=file.cpp "-DASSETS=a.html|b.js" -P EmbedAssets.cmake
# Each file becomes a byte string and an entry of tavelo::web::FindAsset's
# table, under its file name, with the Content-Type its extension gives.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ASSETS "${ASSETS}")

set(body "")
set(table "")
set(index 0)
foreach(path ${ASSETS})
  get_filename_component(name "${path}" NAME)
  get_filename_component(ext "${path}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "EmbedAssets: no Content-Type for ${name}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # Lines of 32 bytes, each byte as \xNN.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){32})" "\\1\"\n    \"" escaped "${escaped}")
  string(APPEND body "constexpr char kAsset${index}[] =\n    \"${escaped}\";\n")
  string(APPEND table "    {\"${name}\", \"${type}\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Made by cmake/EmbedAssets.cmake from src/web/assets/: do not edit.
#include \"web/assets.h\"

namespace tavelo::web {

namespace {

${body}
constexpr Asset kAssets[] = {
${table}};

}  // namespace

const Asset* FindAsset(std::string_view name) {
  for (const Asset& a : kAssets) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace tavelo::web
")
# Written only when it changes, so that an unchanged page rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
