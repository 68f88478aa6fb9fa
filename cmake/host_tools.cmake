# A cross build runs the signing tool on the build machine: tessavo-sign built from the same
# source for the build machine, in the folder host/ of the cross build (with
# tessavo-filelib, whose `verify` then accepts the cross build, both trusting
# TESSAVO_SIGNING_DIR). TESSAVO_HOST_SIGN_TOOL names an existing one instead, e.g. the
# Linux build's build/src/tessavo-sign.
#
# Sets TESSAVO_HOST_SIGN_TOOL_PATH and TESSAVO_HOST_TOOLS_TARGET (empty when given).
set(TESSAVO_HOST_SIGN_TOOL "" CACHE FILEPATH
    "tessavo-sign for the build machine; empty: built in host/ of this build")
if(TESSAVO_HOST_SIGN_TOOL)
  set(TESSAVO_HOST_SIGN_TOOL_PATH ${TESSAVO_HOST_SIGN_TOOL})
  set(TESSAVO_HOST_TOOLS_TARGET "")
  return()
endif()

include(ExternalProject)
set(host_dir ${CMAKE_BINARY_DIR}/host)
set(TESSAVO_HOST_SIGN_TOOL_PATH ${host_dir}/src/tessavo-sign)
set(TESSAVO_HOST_TOOLS_TARGET tessavo_host_tools)
# The build machine's own compilers and libraries: nothing of the cross build's settings
# (pkg-config's search path of the SDK above all) may reach it.
# Its make runs on its own (-j), outside the jobs of the cross build's make.
set(host_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
             --unset=PKG_CONFIG_SYSROOT_DIR --unset=TESSAVO_WINSDK --unset=MAKEFLAGS --unset=MFLAGS)
set(host_args -DCMAKE_BUILD_TYPE=Release -DTESSAVO_BUILD_TESTS=OFF
              -DTESSAVO_SIGNING_DIR=${TESSAVO_SIGNING_DIR})
include(ProcessorCount)
ProcessorCount(host_jobs)
if(host_jobs EQUAL 0)
  set(host_jobs 1)
endif()
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER)
    list(APPEND host_args -DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()
ExternalProject_Add(tessavo_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_dir}
  CONFIGURE_COMMAND ${host_env} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
                    -G ${CMAKE_GENERATOR} ${host_args}
  BUILD_COMMAND ${host_env} ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${host_jobs}
                --target tessavo-sign tessavo-filelib
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TESSAVO_HOST_SIGN_TOOL_PATH}
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)
