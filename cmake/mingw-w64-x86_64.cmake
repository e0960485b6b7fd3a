# Cross build for 64-bit Windows with MinGW-w64 (POSIX threads), fully static runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe carries its own C and C++ runtime and winpthreads.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC 12's MinGW libstdc++ defines std::type_info::operator== both inline (C++23)
# and in the static library; unoptimised code references the out-of-line copy
# and the link fails with a duplicate definition. -Og inlines it and keeps
# debugging usable.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -Og")

# Test executables run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
