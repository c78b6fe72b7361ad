# Debian packages with CPack, one per install component (cmake/VornInstall.cmake):
#   libvorn2 (runtime), libvorn-dev (dev), vorn-tools (tools), vorn-dongle-demo (demo).
# scripts/package configures with the /usr prefix and runs cpack.
set(VORN_PACKAGES runtime:libvorn2 dev:libvorn-dev tools:vorn-tools)
if(TARGET vorn-dongle-demo)
  list(APPEND VORN_PACKAGES demo:vorn-dongle-demo)
endif()

# Every package carries its copyright and changelog (Debian policy 12.5, 12.7).
# A native package (no Debian revision): the changelog is changelog.gz.
set(_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(vorn_changelog ALL DEPENDS ${_changelog_gz})

set(CPACK_COMPONENTS_ALL "")
foreach(_entry ${VORN_PACKAGES})
  string(REPLACE ":" ";" _pair ${_entry})
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  string(TOUPPER ${_component} _C)
  list(APPEND CPACK_COMPONENTS_ALL ${_component})
  set(CPACK_DEBIAN_${_C}_PACKAGE_NAME ${_package})
  set(CPACK_DEBIAN_${_C}_FILE_NAME DEB-DEFAULT)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "Vorn client developers")
set(CPACK_PACKAGE_CONTACT "Vorn client developers <vorn@vorn.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vorn.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds libvorn.so.2 of the build for the programs that link it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/api)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library cache is updated by dpkg's ldconfig trigger, not by scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/libvorn2.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libvorn2 COMPONENT runtime)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "client library of the Vorn USB dongle
libvorn finds the attached Vorn dongles (through hidraw, or simulated ones of
vorn-dongle-sim) and uses their services: LED, serial number, clock, timer,
data areas, TEA, HMAC-SHA1, TDES and RSA key pairs.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvorn2 (= ${PROJECT_VERSION}), libhidapi-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "client library of the Vorn USB dongle (development files)
The C header of libvorn, the static library, vorn.pc for pkg-config and the
CMake package (find_package(vorn), target vorn::vorn).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvorn2 (= ${PROJECT_VERSION}), adduser")
# postinst makes the system group vorn of the udev rule.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/vorn-tools/postinst)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool and simulator of the Vorn USB dongle
vorn uses every service of the attached Vorn dongles, for scripts and
provisioning; vorn-dongle-sim is a software dongle for machines without the
hardware. With the udev rule that gives the dongle to the logged-in user and
to the system group vorn (made on installation), and the PKCS #11 module when
it is built.")
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEMO_DESCRIPTION "demonstration window of the Vorn USB dongle
A Qt window with two pages that exercise every service of a Vorn dongle.")

include(CPack)
