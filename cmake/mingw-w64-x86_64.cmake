# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# Used by scripts/test-replacer-windows for copy_and_run and its test helpers, by
# scripts/windows-sdk for the libraries of the Windows SDK, and for the program's build against
# that SDK: -DCMAKE_PREFIX_PATH=<sdk prefix> (scripts/windows-sdk --print-prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: Qt and std::thread need it, and the SDK is built with it. Debian's
# unsuffixed x86_64-w64-mingw32-gcc is usually the win32 one.
if(EXISTS /usr/bin/${MINGW_PREFIX}-gcc-posix AND EXISTS /usr/bin/${MINGW_PREFIX}-g++-posix)
  set(MINGW_COMPILER_SUFFIX -posix)
else()
  set(MINGW_COMPILER_SUFFIX "")
endif()
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc${MINGW_COMPILER_SUFFIX})
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++${MINGW_COMPILER_SUFFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

# The prefixes given in CMAKE_PREFIX_PATH (the SDK) are searched like the mingw system folder.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the SDK's .pc files, never at the Linux ones, unless told otherwise.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  foreach(dir IN LISTS CMAKE_PREFIX_PATH)
    if(EXISTS "${dir}/lib/pkgconfig")
      set(ENV{PKG_CONFIG_LIBDIR} "${dir}/lib/pkgconfig")
      break()
    endif()
  endforeach()
endif()

# Static runtime: the programs run without the mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
