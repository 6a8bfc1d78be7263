# The 32-bit build with clang instead of gcc, for the coverage-guided fuzz targets (TEZ_FUZZ).
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
