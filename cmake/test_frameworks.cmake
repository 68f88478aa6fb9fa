# The test frameworks: GoogleTest for every test, Qt Test for the widget tests.

# Windows builds make the widget tests only where the SDK has Qt Test.
if(WIN32)
  find_package(Qt6 QUIET COMPONENTS Test)
else()
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
if(TARGET Qt6::Test)
  set(TESSAVO_HAVE_QT_TEST ON)
else()
  set(TESSAVO_HAVE_QT_TEST OFF)
  message(STATUS "No Qt Test in this Qt: the widget and model tests are left out")
endif()

# GoogleTest: the installed package, else (a cross build) built here from its source
# (Debian's googletest package).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(TESSAVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest source, built with the project when no GoogleTest package is found")
  if(NOT EXISTS ${TESSAVO_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install it into the SDK, or name its source with "
                        "-DTESSAVO_GOOGLETEST_SOURCE=DIR, or configure with -DTESSAVO_BUILD_TESTS=OFF")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TESSAVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
