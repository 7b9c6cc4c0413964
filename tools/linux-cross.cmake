# Shared by the Linux cross toolchains (tools/arm64.cmake, tools/armhf.cmake), which set
# CMAKE_SYSTEM_PROCESSOR and CMAKE_LIBRARY_ARCHITECTURE: Debian's cross compilers, and the
# target's libraries and Qt through multiarch, so no sysroot is needed. Qt's tools (moc, rcc,
# uic) are the build machine's, as the target's Qt files name them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
# ctest runs the test programs under QEMU's user mode when it is there.
find_program(TARN_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(TARN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_QEMU})
endif()
