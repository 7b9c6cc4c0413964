# The panel for 64-bit ARM Linux (Debian's arm64): cmake -DCMAKE_TOOLCHAIN_FILE=tools/arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
