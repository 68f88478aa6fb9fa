# The Windows resources of every shipped executable: the program's icon, its version
# information and its manifest (resources/windows/program.rc.in, compiled by windres as
# CMake's RC language).
#
# The icon is drawn in resources/icon/tessavo.svg and made into a .ico of 16, 24, 32, 48, 64
# and 256 pixels at build time (rsvg-convert of librsvg2-bin, icotool of icoutils; the 256
# pixel picture stays PNG inside the .ico). The version is the build stamp's, from the header
# that src/core/build_stamp.cmake writes with the stamp at every build: "YYYY-MM-DD HH:MM:SS"
# as the text of FileVersion and ProductVersion, YYYY.MMDD.HHMM.SS as the numeric version.
enable_language(RC)

find_program(TESSAVO_RSVG_CONVERT rsvg-convert)
find_program(TESSAVO_ICOTOOL icotool)
if(NOT TESSAVO_RSVG_CONVERT OR NOT TESSAVO_ICOTOOL)
  message(FATAL_ERROR "The program's icon needs rsvg-convert and icotool: install librsvg2-bin "
                      "and icoutils")
endif()

set(TESSAVO_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/icon/tessavo.svg)
set(TESSAVO_ICON_FILE ${PROJECT_BINARY_DIR}/resources/tessavo.ico)
set(TESSAVO_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/resources/windows/tessavo.manifest)
set(icon_dir ${PROJECT_BINARY_DIR}/resources/icon)
set(icon_pngs "")
set(icon_args "")
foreach(size 16 24 32 48 64 256)
  set(png ${icon_dir}/tessavo-${size}.png)
  list(APPEND icon_pngs ${png})
  if(size EQUAL 256)
    list(APPEND icon_args --raw=${png})
  else()
    list(APPEND icon_args ${png})
  endif()
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    COMMAND ${TESSAVO_RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
            ${TESSAVO_ICON_SVG}
    DEPENDS ${TESSAVO_ICON_SVG} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${TESSAVO_ICON_FILE}
  COMMAND ${TESSAVO_ICOTOOL} --create --output=${TESSAVO_ICON_FILE} ${icon_args}
  DEPENDS ${icon_pngs}
  COMMENT "The program's icon (16 to 256 pixels)" VERBATIM)
add_custom_target(tessavo_icon DEPENDS ${TESSAVO_ICON_FILE})

# Gives the executable TARGET its resources: DESCRIPTION is its FileDescription (Chinese).
function(tessavo_windows_resources target description)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(TESSAVO_FILE_DESCRIPTION "${description}")
  set(TESSAVO_INTERNAL_NAME "${output_name}")
  set(TESSAVO_ORIGINAL_FILENAME "${output_name}.exe")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # Compiled again whenever the stamp changes (every build) or the icon or manifest does.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
    "${TESSAVO_STAMP_VERSION_HEADER};${TESSAVO_ICON_FILE};${TESSAVO_MANIFEST_FILE}")
  add_dependencies(${target} tessavo_build_stamp_gen tessavo_icon)
endfunction()
