# The `format` target: clang-format -i, with the style of .clang-format, over
# the C++ sources (*.cpp, *.h) that git tracks. Without git (a source tree
# from an archive) it takes those of src/, tests/, tools/, bench/ and fuzz/.
# Without clang-format the target says so and fails.
#
# This one file does both halves: included from CMakeLists.txt it defines the
# target; run by the target with `cmake -P` it formats.

if(CMAKE_SCRIPT_MODE_FILE)
  set(files)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} ls-files -- *.cpp *.h
                    WORKING_DIRECTORY ${TAVELO_SOURCE_DIR}
                    RESULT_VARIABLE git_status OUTPUT_VARIABLE tracked ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(git_status EQUAL 0 AND tracked)
      string(REPLACE "\n" ";" files "${tracked}")
    endif()
  endif()
  if(NOT files)
    file(GLOB_RECURSE files RELATIVE ${TAVELO_SOURCE_DIR}
         ${TAVELO_SOURCE_DIR}/src/*.cpp ${TAVELO_SOURCE_DIR}/src/*.h
         ${TAVELO_SOURCE_DIR}/tests/*.cpp ${TAVELO_SOURCE_DIR}/tests/*.h
         ${TAVELO_SOURCE_DIR}/tools/*.cpp ${TAVELO_SOURCE_DIR}/tools/*.h
         ${TAVELO_SOURCE_DIR}/bench/*.cpp ${TAVELO_SOURCE_DIR}/bench/*.h
         ${TAVELO_SOURCE_DIR}/fuzz/*.cpp ${TAVELO_SOURCE_DIR}/fuzz/*.h)
  endif()
  list(LENGTH files count)
  message(STATUS "clang-format -i over ${count} files")
  execute_process(COMMAND ${CLANG_FORMAT} -i --style=file ${files}
                  WORKING_DIRECTORY ${TAVELO_SOURCE_DIR} RESULT_VARIABLE format_status)
  if(NOT format_status EQUAL 0)
    message(FATAL_ERROR "clang-format failed (${format_status})")
  endif()
  return()
endif()

find_program(CLANG_FORMAT NAMES clang-format clang-format-14 clang-format-15 clang-format-16
             DOC "clang-format for the format target")
if(CLANG_FORMAT)
  add_custom_target(format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DTAVELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Formatting the C++ sources with ${CLANG_FORMAT}"
    VERBATIM)
else()
  add_custom_target(format
    COMMAND ${CMAKE_COMMAND} -E echo
            "format: clang-format not found (Debian: apt-get install clang-format), nothing formatted"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
