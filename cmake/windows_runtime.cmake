# How the Windows programs get their libraries and runtime.
#
# With a static Qt (scripts/windows-sdk) every program is one self-contained executable:
# all libraries, the mingw runtime included, are linked in. With a shared SDK the programs
# use the DLLs of Qt, of the libraries and of the mingw runtime, which scripts/build-windows
# puts beside them; the toolchain's -static flags would then link a second C++ runtime into
# each program beside the one Qt's DLLs use, so they are dropped. (The replacer links
# itself statically in any case.)
get_target_property(qt_core_type Qt6::Core TYPE)
if(qt_core_type STREQUAL "STATIC_LIBRARY")
  set(TESSAVO_STATIC_QT ON)
  add_link_options(-static)
else()
  set(TESSAVO_STATIC_QT OFF)
  separate_arguments(exe_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
  list(FILTER exe_flags EXCLUDE REGEX "^-static")
  list(JOIN exe_flags " " CMAKE_EXE_LINKER_FLAGS)
endif()

# A static SDK's libraries bring what they need themselves (pkg-config's Libs.private, e.g.
# the Windows libraries of MariaDB Connector/C): PREFIX is that of pkg_check_modules.
function(tessavo_link_static_dependencies prefix)
  if(TESSAVO_STATIC_QT AND TARGET PkgConfig::${prefix})
    set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY
                 INTERFACE_LINK_DIRECTORIES ${${prefix}_STATIC_LIBRARY_DIRS})
    set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY
                 INTERFACE_LINK_LIBRARIES ${${prefix}_STATIC_LIBRARIES})
  endif()
endfunction()
tessavo_link_static_dependencies(MARIADB)
tessavo_link_static_dependencies(XLSXWRITER)
# A static QtKeychain does not tell its users so: its export header would import from a DLL.
# Its package names the library through an alias, which takes no properties.
set(keychain_target Qt6Keychain::Qt6Keychain)
get_target_property(keychain_aliased ${keychain_target} ALIASED_TARGET)
if(keychain_aliased)
  set(keychain_target ${keychain_aliased})
endif()
get_target_property(keychain_type ${keychain_target} TYPE)
if(keychain_type STREQUAL "STATIC_LIBRARY")
  set_property(TARGET ${keychain_target} APPEND PROPERTY
               INTERFACE_COMPILE_DEFINITIONS QT6KEYCHAIN_STATIC_DEFINE)
endif()

# All programs in one folder, where a shared SDK's DLLs are put beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
