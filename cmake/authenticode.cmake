# Authenticode for the Windows programs (Windows judges an executable by it: SmartScreen,
# antivirus, AppLocker): scripts/authenticode-sign (osslsigncode) signs each program after
# its link, Tessavo.exe after its own Ed25519 signature (format 3, which Authenticode keeps
# intact), copy_and_run.exe before Tessavo.exe embeds it.
#
# The certificate and key are the files named by TESSAVO_AUTHENTICODE_CERT and
# TESSAVO_AUTHENTICODE_KEY in the environment of the build (never in the cache). A development
# build without them signs with the build folder's own self-signed test certificate
# (signing/authenticode-test.crt, made once). A release build (TESSAVO_RELEASE_PUBKEY) needs
# them, and leaves Tessavo.exe unsigned: it gets both signatures after the release key's.
# -DTESSAVO_AUTHENTICODE=OFF builds without Authenticode.
if(NOT WIN32)
  function(tessavo_authenticode_after_link target)
  endfunction()
  return()
endif()

option(TESSAVO_AUTHENTICODE "Sign the Windows programs with Authenticode after linking" ON)
set(TESSAVO_AUTHENTICODE_COMMAND "")
if(TESSAVO_AUTHENTICODE)
  find_program(TESSAVO_OSSLSIGNCODE osslsigncode)
  set(release_build OFF)
  if(NOT "${TESSAVO_RELEASE_PUBKEY}" STREQUAL "")
    set(release_build ON)
  endif()
  if(NOT TESSAVO_OSSLSIGNCODE)
    if(release_build)
      message(FATAL_ERROR "A release build signs with Authenticode: osslsigncode is missing "
                          "(Debian package osslsigncode), or configure -DTESSAVO_AUTHENTICODE=OFF")
    endif()
    message(WARNING "osslsigncode is missing: the Windows programs get no Authenticode signature")
  else()
    set(TESSAVO_AUTHENTICODE_COMMAND ${PROJECT_SOURCE_DIR}/scripts/authenticode-sign)
    if(NOT release_build)
      list(APPEND TESSAVO_AUTHENTICODE_COMMAND --test-cert ${CMAKE_BINARY_DIR}/signing)
    endif()
  endif()
endif()

# Signs TARGET's file after every link.
function(tessavo_authenticode_after_link target)
  if(TESSAVO_AUTHENTICODE_COMMAND)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TESSAVO_AUTHENTICODE_COMMAND} $<TARGET_FILE:${target}>
      COMMENT "Authenticode for ${target}" VERBATIM)
  endif()
endfunction()
