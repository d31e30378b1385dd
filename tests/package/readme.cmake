# The archive's README followed as written, in a folder of its own: its
# first program, built by its CMake and its pkg-config recipes, traces its
# throw to the file and line.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
run(python3 ${CMAKE_CURRENT_LIST_DIR}/follow_readme.py ${unpacked})
