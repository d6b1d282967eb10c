# Included at the end of the top-level CMakeLists.txt: the benchmark tools and
# the fuzz targets with their corpus replay tests.
add_subdirectory(bench)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt)
  add_subdirectory(fuzz)
endif()
