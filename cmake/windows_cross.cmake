# Cross build for Windows on Linux (toolchain cmake/mingw-w64-x86_64.cmake, CMakePresets.json
# "windows", scripts/build-windows).
#
# TESSAVO_WINSDK names the Windows SDK: Qt and the libraries in one prefix
# (scripts/windows-sdk), or a shared SDK with Qt in qt6/ and the libraries in prefix/. Its
# folders become roots of the target system, so that packages, libraries and headers come
# from the SDK and never from the build machine; pkg-config reads only the SDK's files.
set(TESSAVO_WINSDK "$ENV{TESSAVO_WINSDK}" CACHE PATH "Folder of the Windows SDK")
if(NOT TESSAVO_WINSDK AND IS_DIRECTORY /tmp/winsdk)
  set(TESSAVO_WINSDK /tmp/winsdk CACHE PATH "Folder of the Windows SDK" FORCE)
endif()
if(NOT TESSAVO_WINSDK OR NOT IS_DIRECTORY "${TESSAVO_WINSDK}")
  message(FATAL_ERROR "Cross build: set TESSAVO_WINSDK to the folder of the Windows SDK "
                      "(scripts/windows-sdk --print-prefix)")
endif()
message(STATUS "Windows SDK: ${TESSAVO_WINSDK}")

set(pkg_config_dirs "")
foreach(dir ${TESSAVO_WINSDK} ${TESSAVO_WINSDK}/qt6 ${TESSAVO_WINSDK}/prefix)
  if(IS_DIRECTORY ${dir})
    list(PREPEND CMAKE_FIND_ROOT_PATH ${dir})
    foreach(pc_dir lib/pkgconfig share/pkgconfig)
      if(IS_DIRECTORY ${dir}/${pc_dir})
        list(APPEND pkg_config_dirs ${dir}/${pc_dir})
      endif()
    endforeach()
  endif()
endforeach()
list(JOIN pkg_config_dirs ":" pkg_config_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_libdir}")
unset(ENV{PKG_CONFIG_PATH})

# Qt's tools (moc, uic, rcc) are the build machine's Qt of the same version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the build machine's Qt (its moc, uic, rcc)")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR AND EXISTS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/Qt6)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake
      CACHE PATH "CMake packages of the build machine's Qt")
endif()
