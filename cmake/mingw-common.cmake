# What both mingw-w64 toolchain files share; they set VORMEL_MINGW_TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32) and the processor first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: this compiler's std::mutex needs it.
set(CMAKE_C_COMPILER ${VORMEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORMEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORMEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORMEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's run-time (libstdc++, libgcc, winpthread) is linked in, so the
# module and the test programs depend on Windows system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
