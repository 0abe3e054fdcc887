# mingw-i686.cmake - cross build for 32-bit Windows with MinGW-w64.
#
# MINGW_THREAD_MODEL picks the compilers. The posix model (the default) is needed by the tests
# and tools: the win32 one of GCC 12 lacks std::mutex and std::thread, which GoogleTest uses.
# But the posix model's run time (winpthread) imports GetTickCount64, which Windows XP lacks,
# so the two stubs are built with the win32 model, in a build of their own
# (cmake/win32_stubs.cmake). Programs are linked statically, so that each imports only system
# DLLs, without a link time stamp, so that the same sources give the same bytes; ctest runs
# them through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_THREAD_MODEL posix CACHE STRING "Thread model of the MinGW-w64 compilers: posix or win32")
set_property(CACHE MINGW_THREAD_MODEL PROPERTY STRINGS posix win32)
# try_compile projects read this file again; they need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_THREAD_MODEL)

set(mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-${MINGW_THREAD_MODEL})
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-${MINGW_THREAD_MODEL})
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(ZLIB_USE_STATIC_LIBS ON)

find_program(WINE_PROGRAM wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
