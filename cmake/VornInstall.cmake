# What `cmake --install` puts in place, by component:
#   runtime  the shared library
#   dev      headers, libvorn.so, libvorn.a, vorn.pc, CMake package, libvorn(3)
#   tools    vorn, vorn-dongle-sim, udev rule, man pages,
#            bash completion, the PKCS #11 module
#   demo     vorn-dongle-demo, its desktop file and man page
# What only a distribution's packages carry (copyright and changelog files,
# lintian overrides, the system group) lives in debian/.
set(VORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)

# The udev rule goes where udev reads it. udev reads <prefix>/lib/udev/rules.d
# for the prefixes /usr (the distribution's rules) and /usr/local, and
# /etc/udev/rules.d (the administrator's); for any other prefix the rule is
# only installed where VORN_UDEV_RULES_DIR says, and the install says so.
set(VORN_UDEV_RULES_DIR "" CACHE STRING
    "Where to install the udev rule (default: <prefix>/lib/udev/rules.d for /usr and /usr/local, else nowhere)")

install(TARGETS vorn_shared EXPORT vornTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS vorn_static EXPORT vornTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/vorn/vorn.h ${PROJECT_BINARY_DIR}/include/vorn/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn COMPONENT dev)

# The CMake package: vorn::vorn (shared) and vorn::vorn_static.
include(CMakePackageConfigHelpers)
install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION ${VORN_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vornConfig.cmake INSTALL_DESTINATION ${VORN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vornConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vornConfig.cmake ${PROJECT_BINARY_DIR}/cmake/vornConfigVersion.cmake
  DESTINATION ${VORN_CMAKE_DIR} COMPONENT dev)

# vorn.pc names the prefix the files are installed under, which
# `cmake --install --prefix` and CPack choose at install time.
install(CODE "
  set(VORN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(VORN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VORN_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VORN_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vorn.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vorn.pc\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vorn.pc\")
" COMPONENT dev)

# Programs. The tool installs itself (tools/vorn); the simulator and the
# window are installed from here.
if(TARGET vorn-dongle-sim)
  install(TARGETS vorn-dongle-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET vorn-dongle-demo)
  install(TARGETS vorn-dongle-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vorn-dongle-demo.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT demo)
endif()

set(_udev_rule ${PROJECT_SOURCE_DIR}/packaging/70-vorn-dongle.rules)
if(VORN_UDEV_RULES_DIR)
  install(FILES ${_udev_rule} DESTINATION ${VORN_UDEV_RULES_DIR} COMPONENT tools)
else()
  # Decided at install time: `cmake --install --prefix` may name another prefix.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
      file(INSTALL \"${_udev_rule}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\")
    else()
      message(STATUS \"Not installed: the udev rule (udev does not read \${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d; \"
                     \"copy ${_udev_rule} to /etc/udev/rules.d, or set VORN_UDEV_RULES_DIR)\")
    endif()
  " COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/vorn
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)

# Man pages, compressed as Debian ships them (gzip -n: no name or time stamp,
# so that equal pages give equal packages).
set(_pages vorn:1:tools vorn-dongle-sim:1:tools vorn-dongle-demo:1:demo libvorn:3:dev)
foreach(_entry ${_pages})
  string(REPLACE ":" ";" _pair ${_entry})
  list(GET _pair 0 _page)
  list(GET _pair 1 _section)
  list(GET _pair 2 _component)
  set(_source ${PROJECT_SOURCE_DIR}/packaging/man/${_page}.${_section})
  set(_gz ${PROJECT_BINARY_DIR}/packaging/man/${_page}.${_section}.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
    COMMAND gzip -9 -n -c ${_source} > ${_gz}
    DEPENDS ${_source} VERBATIM)
  list(APPEND _man_pages ${_gz})
  if(_component STREQUAL "demo" AND NOT TARGET vorn-dongle-demo)
    continue()
  endif()
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT ${_component})
endforeach()
add_custom_target(vorn_man_pages ALL DEPENDS ${_man_pages})
