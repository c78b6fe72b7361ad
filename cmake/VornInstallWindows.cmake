# What `cmake --install` puts in place in the Windows build (the layout of
# the zip and of the installer, scripts/package-windows):
#   bin/      vorn.dll, vorn.exe, vorn-dongle-sim.exe, vorn-dongle-demo.exe,
#             vorn-pkcs11.dll, vorn_hello.exe
#   lib/      libvorn.dll.a (import library), vorn.def, libvorn.a
#   include/  vorn/vorn.h, vorn/version.h
#   examples/ vorn_hello.c;  README.txt
install(TARGETS vorn_shared
  RUNTIME DESTINATION bin COMPONENT runtime
  ARCHIVE DESTINATION lib COMPONENT dev)
install(TARGETS vorn_static ARCHIVE DESTINATION lib COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/src/api/vorn_shared.def DESTINATION lib RENAME vorn.def COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/vorn/vorn.h ${PROJECT_BINARY_DIR}/include/vorn/version.h
  DESTINATION include/vorn COMPONENT dev)
foreach(_program vorn-dongle-sim vorn-dongle-demo vorn_hello)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION bin COMPONENT tools)
  endif()
endforeach()
# The example's source beside its program, and what is where.
install(FILES ${PROJECT_SOURCE_DIR}/examples/vorn_hello.c DESTINATION examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION . COMPONENT runtime)
