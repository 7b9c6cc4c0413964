# The panel for 32-bit ARM Linux with hardware floating point (Debian's armhf):
# cmake -DCMAKE_TOOLCHAIN_FILE=tools/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
