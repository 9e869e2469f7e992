# Fails when a file of SOURCES/LAYER includes a folder of SOURCES that is neither LAYER nor one of LOWER.
cmake_minimum_required(VERSION 3.22)

file(GLOB_RECURSE files ${SOURCES}/${LAYER}/*.cpp ${SOURCES}/${LAYER}/*.h)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^#include \"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^/]+)/.*" "\\1" included "${line}")
    if(IS_DIRECTORY ${SOURCES}/${included} AND NOT included STREQUAL LAYER AND NOT included IN_LIST LOWER)
      message(SEND_ERROR "${file}: layer ${LAYER} must not include ${included}")
    endif()
  endforeach()
endforeach()
