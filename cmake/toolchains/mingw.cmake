# Cross-compiling the station for Windows with Debian's MinGW-w64 (posix thread model, so that
# std::thread and std::mutex work). DOORLOCK_MINGW_ARCH names the width: x86_64 or i686.
if(NOT DOORLOCK_MINGW_ARCH MATCHES "^(x86_64|i686)$")
    message(FATAL_ERROR "DOORLOCK_MINGW_ARCH must be x86_64 or i686 (see the windows presets).")
endif()
# The test programs CMake compiles while it looks at the compiler read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOORLOCK_MINGW_ARCH)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${DOORLOCK_MINGW_ARCH})
set(CMAKE_C_COMPILER ${DOORLOCK_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOORLOCK_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${DOORLOCK_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DOORLOCK_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
