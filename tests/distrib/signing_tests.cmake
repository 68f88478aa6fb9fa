# Tests of signed builds: the format and its checks (Windows executables beside Authenticode
# too), the signing tool, the keys compiled into the program and the signature of the built
# program.
tessavo_test(test_build_signature distrib/test_build_signature.cpp
  distrib/test_build_signature_pe.cpp distrib/test_build_signature_cli.cpp
  distrib/test_build_trust.cpp)
target_link_libraries(test_build_signature PRIVATE tessavo_build_trust)
add_dependencies(test_build_signature tessavo tessavo-sign tessavo-filelib)
# The program of a Windows development build carries Authenticode after its own signature.
if(TESSAVO_AUTHENTICODE_COMMAND AND TESSAVO_DEV_KEY)
  target_compile_definitions(test_build_signature PRIVATE TESSAVO_PROGRAM_AUTHENTICODE=1)
endif()
target_compile_definitions(test_build_signature PRIVATE
  TESSAVO_SIGN_EXE="$<TARGET_FILE:tessavo-sign>"
  TESSAVO_FILELIB_EXE="$<TARGET_FILE:tessavo-filelib>"
  TESSAVO_PROGRAM_PATH="$<TARGET_FILE:tessavo>"
  TESSAVO_CMAKE="$<$<NOT:$<BOOL:${CMAKE_CROSSCOMPILING}>>:${CMAKE_COMMAND}>"
  TESSAVO_TRUSTED_KEYS_SCRIPT="${PROJECT_SOURCE_DIR}/src/distrib/trusted_build_keys.cmake"
  TESSAVO_TRUSTED_PUBKEYS="${TESSAVO_TRUSTED_PUBKEYS}"
  TESSAVO_DEV_KEY="${TESSAVO_DEV_KEY}"
  TESSAVO_SIGNING_DATA="${CMAKE_CURRENT_LIST_DIR}/signing_data")
