# Writes build_stamp.cpp with the current local time (run at every build), and beside it
# build_stamp.txt with the same stamp and target on two lines, which the step that signs
# the program after linking reads, and build_stamp_version.h with the same stamp for the
# Windows version resources (resources/windows/program.rc.in), so that the file's version,
# the caption and the signature name one build.
#
# The numeric four-part version of a stamp "YYYY-MM-DD HH:MM:SS" is YYYY.MMDD.HHMM.SS
# ("2024-05-01 08:30:05" is 2024.501.830.5): every part stays within 65535 and a later build
# has the greater version. STAMP given (-DSTAMP=...) writes that stamp instead of the clock's
# (the test of the mapping).
if(NOT DEFINED STAMP)
  string(TIMESTAMP STAMP "%Y-%m-%d %H:%M:%S")
endif()
if(NOT STAMP MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9])$")
  message(FATAL_ERROR "build stamp \"${STAMP}\" is not YYYY-MM-DD HH:MM:SS")
endif()
set(version_parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}${CMAKE_MATCH_3}"
                  "${CMAKE_MATCH_4}${CMAKE_MATCH_5}" "${CMAKE_MATCH_6}")
set(version_numbers "")
foreach(part IN LISTS version_parts)
  # Without leading zeros (a resource compiler reads them as octal): "0603" is 603.
  string(REGEX MATCH "[1-9][0-9]*$" number "${part}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  list(APPEND version_numbers "${number}")
endforeach()
list(JOIN version_numbers "," version_numbers)

file(WRITE "${OUT}.tmp" "#include \"core/build_stamp.h\"\nnamespace tessavo {\nconst char* buildStamp() { return \"${STAMP}\"; }\nconst char* buildTarget() { return \"${TARGET}\"; }\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
get_filename_component(dir "${OUT}" DIRECTORY)
file(WRITE "${dir}/build_stamp_version.h.tmp"
     "// Written by build_stamp.cmake with the stamp of build_stamp.cpp.\n"
     "#define TESSAVO_VERSION_NUMBERS ${version_numbers}\n"
     "#define TESSAVO_VERSION_TEXT \"${STAMP}\"\n")
file(COPY_FILE "${dir}/build_stamp_version.h.tmp" "${dir}/build_stamp_version.h" ONLY_IF_DIFFERENT)
file(WRITE "${dir}/build_stamp.txt.tmp" "${STAMP}\n${TARGET}\n")
file(COPY_FILE "${dir}/build_stamp.txt.tmp" "${dir}/build_stamp.txt" ONLY_IF_DIFFERENT)
