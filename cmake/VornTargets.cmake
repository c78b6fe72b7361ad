# Helpers shared by every folder of the build.

# Our own code is built with warnings as errors.
function(vorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports bounds and overflow warnings inside inlined libstdc++ copies
  # that cannot happen (vector::insert, std::string appends at -O2 and above). They stay visible
  # as warnings; AddressSanitizer checks the real bounds in the test build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow
                                             -Wno-error=stringop-overread -Wno-error=restrict)
  endif()
endfunction()

# vorn_add_test(NAME name LABEL unit|stack|process|gui SOURCES ... [LIBS ...])
# One GoogleTest executable, registered with ctest under its label.
function(vorn_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  vorn_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers are included as "support/...".
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# vorn_layer_include(<target> <folder>): gives a target the include root of
# one layer folder of src/, a directory of the build that holds a link to
# src/<folder> and nothing else. "<folder>/x.h" is found there; the headers of
# other layers come only with the layer targets linked, so a header of a layer
# above is not reachable and including it does not compile.
function(vorn_layer_include target folder)
  set(_root ${PROJECT_BINARY_DIR}/layer_include/${folder})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${_root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# vorn_layer(<target> <folder> <sources>...): the static library of one layer
# of the client stack. Its objects go into libvorn (src/api), so it is built
# position-independent with nothing exported.
function(vorn_layer target folder)
  add_library(${target} STATIC ${ARGN})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  vorn_layer_include(${target} ${folder})
  vorn_warnings(${target})
endfunction()

# vorn_install_rpath(target DIR): an installed program or module that links
# libvorn.so finds it in $ORIGIN/DIR, wherever the prefix is; a system
# install (/usr, the Debian packages) needs no search path. The build tree's
# copy carries the same run path, with a link to libvorn beside it where DIR
# leads, so that nothing is changed at install: CMake would otherwise end the
# build tree's run path with an empty entry (room for the installed one),
# which the loader reads as the current directory, and a library planted
# where a build-tree program is started from would be loaded.
function(vorn_install_rpath target dir)
  if(WIN32 OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${dir}" BUILD_WITH_INSTALL_RPATH ON)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}>/${dir}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_SONAME_FILE:vorn_shared>"
            "$<TARGET_FILE_DIR:${target}>/${dir}/$<TARGET_SONAME_FILE_NAME:vorn_shared>"
    VERBATIM)
endfunction()
