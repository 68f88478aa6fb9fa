# Signed builds: the signing tool, the public keys compiled into the program, and the
# signature every build of tessavo carries.
#
# TESSAVO_RELEASE_PUBKEY names the release public key file (or a list of them, to trust an
# old and a new key while keys change). The build then trusts exactly those keys and signs
# nothing: releases are signed elsewhere with `tessavo-sign --key`. Given but empty, or
# naming anything but release public keys, it stops the configuration: a release pipeline
# whose variable is unset must not fall back to a development build. Not given at all, the
# build is a development build: the folder makes its own development key pair once
# (signing/dev.key, signing/dev.pub), trusts dev.pub and signs tessavo after every link, so
# that builds of one folder can upgrade each other; the program then says that it is a
# development build (caption, verify output, the signed key-kind).

# Folders configured before a release key had to be given explicitly hold an empty entry
# with this help text: they are development builds.
set(old_release_help
    "Public key file(s) of the release signing key; empty: the build folder's own key pair")
if(DEFINED CACHE{TESSAVO_RELEASE_PUBKEY})
  get_property(release_help CACHE TESSAVO_RELEASE_PUBKEY PROPERTY HELPSTRING)
  if(TESSAVO_RELEASE_PUBKEY STREQUAL "" AND release_help STREQUAL old_release_help)
    unset(TESSAVO_RELEASE_PUBKEY CACHE)
  endif()
endif()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(COMMAND tessavo_link_static_dependencies)
  tessavo_link_static_dependencies(SODIUM)
endif()
target_link_libraries(tessavo_distrib PRIVATE PkgConfig::SODIUM)

add_executable(tessavo-sign tessavo_sign_main.cpp)
target_link_libraries(tessavo-sign PRIVATE tessavo_distrib)
tessavo_program_in_src_folder(tessavo-sign)

# The folder of the build's own key pair. Builds that name the same folder trust each other
# (a cross build and its host tools, or a Linux and a Windows build).
set(TESSAVO_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing CACHE PATH
    "Folder of the build's own signing key pair (without TESSAVO_RELEASE_PUBKEY)")

# The signing tool the build runs: its own, or in a cross build one for the build machine
# (cmake/host_tools.cmake), which signs the same way.
if(CMAKE_CROSSCOMPILING)
  include(${PROJECT_SOURCE_DIR}/cmake/host_tools.cmake)
  set(sign_tool ${TESSAVO_HOST_SIGN_TOOL_PATH})
  set(sign_tool_target ${TESSAVO_HOST_TOOLS_TARGET})
else()
  set(sign_tool tessavo-sign)
  set(sign_tool_target tessavo-sign)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/trusted_build_keys.cmake)

# A secret key must never be where git can pick it up: neither tracked nor untracked and
# not ignored in the source tree.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} grep --untracked -l -I -E "tessavo-build-secret-key-v1 [0-9a-f]{128}"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE secret_files OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE grep_result)
  if(grep_result EQUAL 0 AND secret_files)
    message(FATAL_ERROR "Secret build signing key in the source tree (move it out and keep it "
                        "off workstations):\n${secret_files}")
  endif()
endif()

set(signing_dir ${TESSAVO_SIGNING_DIR})
file(MAKE_DIRECTORY ${signing_dir})
if(DEFINED TESSAVO_RELEASE_PUBKEY)
  tessavo_check_release_pubkeys("${TESSAVO_RELEASE_PUBKEY}")
  set(TESSAVO_RELEASE_PUBKEY "${TESSAVO_RELEASE_PUBKEY}" CACHE STRING
      "Public key file(s) of the release signing key (remove the entry for a development build)")
  set(trusted_pubkeys ${TESSAVO_RELEASE_PUBKEY})
  set(dev_key "")
  set(trusted_kind release)
  message(STATUS "Release key configured: tessavo is not signed after linking")
else()
  # Keeps git away from the key even when the build folder lies inside the source tree.
  file(WRITE ${signing_dir}/.gitignore "*\n")
  set(dev_key ${signing_dir}/dev.key)
  set(trusted_pubkeys ${signing_dir}/dev.pub)
  set(trusted_kind development)
  message(STATUS "No release key (TESSAVO_RELEASE_PUBKEY): a DEVELOPMENT build, trusting the "
                 "build folder's own key")
  # Not an OUTPUT rule: the pair is made once and survives a clean.
  add_custom_target(tessavo_dev_key
    COMMAND ${sign_tool} --generate-key ${signing_dir}/dev --development --if-missing
    COMMENT "Build folder's signing key" VERBATIM)
  if(sign_tool_target)
    add_dependencies(tessavo_dev_key ${sign_tool_target})
  endif()
endif()
# For the tests of the trusted keys.
set(TESSAVO_TRUSTED_PUBKEYS "${trusted_pubkeys}" CACHE INTERNAL "")
set(TESSAVO_DEV_KEY "${dev_key}" CACHE INTERNAL "")

# The keys compiled into the program.
set(trusted_list ${CMAKE_BINARY_DIR}/signing/trusted_pubkeys.txt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
string(REPLACE ";" "\n" trusted_lines "${trusted_pubkeys}")
file(CONFIGURE OUTPUT ${trusted_list} CONTENT "${trusted_lines}\n" @ONLY)
set(trusted_keys_cpp ${CMAKE_CURRENT_BINARY_DIR}/trusted_build_keys_data.cpp)
add_custom_target(tessavo_trusted_keys_gen
  COMMAND ${CMAKE_COMMAND} -DLIST=${trusted_list} -DOUT=${trusted_keys_cpp} -DKIND=${trusted_kind}
          -P ${CMAKE_CURRENT_LIST_DIR}/trusted_build_keys.cmake
  BYPRODUCTS ${trusted_keys_cpp}
  COMMENT "Trusted build keys" VERBATIM)
if(dev_key)
  add_dependencies(tessavo_trusted_keys_gen tessavo_dev_key)
endif()

# Checks against this build: compiled-in keys, own stamp and target.
add_library(tessavo_build_trust STATIC
  ${trusted_keys_cpp} trusted_build_keys.cpp own_build.cpp)
add_dependencies(tessavo_build_trust tessavo_trusted_keys_gen)
target_link_libraries(tessavo_build_trust PUBLIC tessavo_distrib tessavo_build_stamp)

# A development build signs the program after every link (tessavo_sign_after_link, called
# where the program is defined), on Windows then also with Authenticode (format 3 first).
set(TESSAVO_SIGN_TOOL "${sign_tool}" CACHE INTERNAL "")
function(tessavo_sign_after_link target)
  if(TESSAVO_DEV_KEY)
    add_dependencies(${target} tessavo_dev_key)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TESSAVO_SIGN_TOOL} --key ${TESSAVO_DEV_KEY}
              --stamp-file ${PROJECT_BINARY_DIR}/src/build_stamp.txt $<TARGET_FILE:${target}>
      COMMENT "Signing ${target} with the build folder's key" VERBATIM)
    tessavo_authenticode_after_link(${target})
  endif()
endfunction()
