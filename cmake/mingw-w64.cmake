# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# so std::thread and std::mutex work). libstdc++, libgcc and winpthread are
# linked statically: the .exe files need no MinGW DLLs beside them, only the
# system's own (bcrypt, winhttp, advapi32, ...).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVELO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVELO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVELO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 for MinGW defines std::type_info::operator== inline in C++23 and
# also in libstdc++.a (GCC bug 110572); the two are the same function, so the
# linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# ctest runs the test programs through Wine (scripts/wine-test.sh sets up
# the prefix and the environment).
find_program(KAVELO_WINE wine)
if(KAVELO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVELO_WINE})
endif()
