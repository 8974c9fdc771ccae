# What the 64-bit and the 32-bit Windows cross builds share; the toolchain
# file of each names KALVORA_MINGW_PREFIX and the processor first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KALVORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVORA_MINGW_PREFIX}-windres)
find_program(KALVORA_WIDL NAMES ${KALVORA_MINGW_PREFIX}-widl widl)
find_program(KALVORA_WINDMC NAMES ${KALVORA_MINGW_PREFIX}-windmc)

# Libraries and headers come from the mingw sysroot and from what the build
# cross-compiled itself (CMAKE_PREFIX_PATH); the build machine's tools stay
# usable.
set(CMAKE_FIND_ROOT_PATH /usr/${KALVORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
