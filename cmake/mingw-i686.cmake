# Cross build for 32-bit Windows with Debian's mingw-w64 compilers. The -posix variants give
# std::mutex and std::thread; libgcc, libstdc++ and winpthread are linked statically, so the
# programs and DLLs need nothing beyond the system's own DLLs. SSE2 is the baseline (every
# 32-bit Windows since 8 requires it); the AVX2 forms stay behind their run-time check.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PCX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PCX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PCX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PCX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PCX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
