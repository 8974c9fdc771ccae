# Cross build for 32-bit Windows with Debian's mingw-w64 (the posix thread
# flavour, whose std::thread and std::mutex RE2 needs): the kalvora.dll of
# 32-bit hosts.
#   cmake -S . -B build-windows-32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(KALVORA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
