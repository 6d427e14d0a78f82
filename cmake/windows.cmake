# What the Windows build uses in place of the Debian libraries of the Linux
# build. Header-only libraries cross over (fmt, nlohmann-json) through a
# directory that holds just those headers: putting
# /usr/include itself on a MinGW include path would mix glibc's headers in.
# GoogleTest is built from Debian's source package with the cross compiler.
# The system's own CNG, WinHTTP and Credential Manager stand in for OpenSSL,
# libcurl and libsecret.

set(KAVELO_WIN_HEADERS ${CMAKE_BINARY_DIR}/third_party_headers)
file(MAKE_DIRECTORY ${KAVELO_WIN_HEADERS})
foreach(entry fmt nlohmann)
  if(NOT EXISTS ${KAVELO_WIN_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${KAVELO_WIN_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
# cpp-httplib, from its Debian source package (./dev setup fetches it):
# Debian's /usr/include/httplib.h holds only the declarations of its Linux
# library. The box server and the test servers of src/testing (plain HTTP:
# no OpenSSL here) use it. Split here as Debian splits it (its split.py) into those
# declarations and one source file, compiled once rather than in every file
# that includes the header; on Winsock (its #pragma comment(lib) means
# nothing to MinGW).
set(KAVELO_HTTPLIB_SOURCE ${CMAKE_SOURCE_DIR}/.cache/debian-sources/cpp-httplib)
if(NOT EXISTS ${KAVELO_HTTPLIB_SOURCE}/split.py)
  message(FATAL_ERROR "${KAVELO_HTTPLIB_SOURCE} is missing: ./dev setup fetches it")
endif()
set(KAVELO_HTTPLIB_SPLIT ${CMAKE_BINARY_DIR}/httplib_split)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${KAVELO_HTTPLIB_SOURCE}/split.py --out ${KAVELO_HTTPLIB_SPLIT}
                RESULT_VARIABLE KAVELO_HTTPLIB_SPLIT_RC)
if(NOT KAVELO_HTTPLIB_SPLIT_RC EQUAL 0)
  message(FATAL_ERROR "splitting ${KAVELO_HTTPLIB_SOURCE}/httplib.h failed")
endif()
# (Build folders made before the split linked the whole header here.)
file(REMOVE ${KAVELO_WIN_HEADERS}/httplib.h)
add_library(kavelo_win_httplib STATIC ${KAVELO_HTTPLIB_SPLIT}/httplib.cc)
target_include_directories(kavelo_win_httplib SYSTEM PUBLIC ${KAVELO_HTTPLIB_SPLIT})
target_compile_options(kavelo_win_httplib PRIVATE -w)
target_link_libraries(kavelo_win_httplib PUBLIC ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS kavelo_win_httplib)

# SQLite for the box server: Debian's own source (./dev setup fetches it and
# makes its amalgamation), compiled here as one C file; the Linux build uses
# Debian's libsqlite3.
set(KAVELO_SQLITE_DIR ${CMAKE_SOURCE_DIR}/.cache/debian-sources/sqlite3)
if(NOT EXISTS ${KAVELO_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "${KAVELO_SQLITE_DIR}/sqlite3.c is missing: ./dev setup makes it")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/sqlite_include)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/sqlite_include/sqlite3.h)
  file(CREATE_LINK ${KAVELO_SQLITE_DIR}/sqlite3.h ${CMAKE_BINARY_DIR}/sqlite_include/sqlite3.h SYMBOLIC)
endif()
add_library(kavelo_win_sqlite STATIC ${KAVELO_SQLITE_DIR}/sqlite3.c)
target_include_directories(kavelo_win_sqlite SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/sqlite_include)
# Its own code is not held to this project's warnings. Optimised even in the
# debug build: the box server's tests spend their time in it, and it is not
# what they test.
target_compile_options(kavelo_win_sqlite PRIVATE -w -O2)
target_compile_definitions(kavelo_win_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
add_library(PkgConfig::SQLITE ALIAS kavelo_win_sqlite)

add_library(kavelo_win_fmt INTERFACE)
target_include_directories(kavelo_win_fmt SYSTEM INTERFACE ${KAVELO_WIN_HEADERS})
target_compile_definitions(kavelo_win_fmt INTERFACE FMT_HEADER_ONLY)
add_library(PkgConfig::FMT ALIAS kavelo_win_fmt)

add_library(kavelo_win_json INTERFACE)
target_include_directories(kavelo_win_json SYSTEM INTERFACE ${KAVELO_WIN_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS kavelo_win_json)

# Windows 10 is the oldest system the program runs on.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (its CMake files define the GTest:: names the tests link against)

# The modules that make up the program without its window, the test servers
# that their tests talk to, the local box server for the tests that start it
# in-process (and kavelo-devserver.exe), the program's entry without the
# window (kavelo-desktop.exe) and the command-line sender that drives them
# (kavelo-demo.exe).
set(KAVELO_MODULES base core platform crypto secret vidiror api graph auth launch osint queue engine selftest testing)
set(KAVELO_TOP_DIRS devserver app tools)
