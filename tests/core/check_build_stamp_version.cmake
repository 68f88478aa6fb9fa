# The stamp of a build in its three files (src/core/build_stamp.cmake): the program's
# build_stamp.cpp, the signing step's build_stamp.txt and the Windows resources'
# build_stamp_version.h, whose numeric version YYYY.MMDD.HHMM.SS keeps every part within 65535
# and grows with the stamp.
#   cmake -DSCRIPT=.../build_stamp.cmake -DWORK=<folder> -P check_build_stamp_version.cmake
set(cases
  "2024-05-01 08:30:05|2024,501,830,5"
  "2024-05-01 08:30:06|2024,501,830,6"
  "2024-05-01 08:31:00|2024,501,831,0"
  "2024-05-01 09:00:00|2024,501,900,0"
  "2024-10-09 10:10:10|2024,1009,1010,10"
  "2024-12-31 23:59:59|2024,1231,2359,59"
  "2025-01-01 00:00:00|2025,101,0,0"
  "2026-12-18 06:03:32|2026,1218,603,32"
  "2099-12-31 23:59:59|2099,1231,2359,59")
set(previous "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 stamp)
  list(GET fields 1 want)
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTAMP=${stamp} -DOUT=${WORK}/build_stamp.cpp
                          -DTARGET=WIN64 -P ${SCRIPT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build_stamp.cmake failed for ${stamp}")
  endif()
  file(READ ${WORK}/build_stamp_version.h header)
  file(READ ${WORK}/build_stamp.txt text)
  file(READ ${WORK}/build_stamp.cpp cpp)
  if(NOT header MATCHES "#define TESSAVO_VERSION_NUMBERS ${want}\n" OR
     NOT header MATCHES "#define TESSAVO_VERSION_TEXT \"${stamp}\"\n")
    message(FATAL_ERROR "${stamp}: the version header is\n${header}\nnot ${want}")
  endif()
  if(NOT text STREQUAL "${stamp}\nWIN64\n" OR NOT cpp MATCHES "return \"${stamp}\";")
    message(FATAL_ERROR "${stamp}: build_stamp.txt or build_stamp.cpp names another stamp")
  endif()
  string(REPLACE "," ";" parts "${want}")
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "${stamp}: part ${part} of ${want} is above 65535")
    endif()
  endforeach()
  string(REPLACE "," "." version "${want}")
  if(previous AND NOT version VERSION_GREATER previous)
    message(FATAL_ERROR "${version} of ${stamp} is not greater than ${previous}")
  endif()
  set(previous ${version})
  message(STATUS "${stamp} -> ${version}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSTAMP=2024-5-1 -DOUT=${WORK}/build_stamp.cpp
                        -DTARGET=WIN64 -P ${SCRIPT}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "a stamp that is none was taken")
endif()
