# Settings of the Windows build (MinGW-w64, cmake/toolchain-mingw64.cmake).
# The sources are those of the Linux build; the platform layer, the
# simulator's transport and the window are Windows files of their own.

# Programs, DLLs and test programs side by side: a program finds vorn.dll
# beside it, under Wine as on Windows.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Unicode (W) calls throughout; Windows 10 and later.
# gmtime_r and localtime_r come with _POSIX_THREAD_SAFE_FUNCTIONS.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        __USE_MINGW_ANSI_STDIO=1 _POSIX_THREAD_SAFE_FUNCTIONS)
# The C library calls MinGW-w64 lacks (explicit_bzero, getrandom).
include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/windows/include)
add_compile_options("SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/windows/posix_compat.h")
# The C library is MinGW's C99 one (__USE_MINGW_ANSI_STDIO: %zu, %lld, %hhx),
# but GCC checks format(printf) attributes against Microsoft's older one. The
# Linux build checks every format.
add_compile_options(-Wno-format)

# What the platform layer calls: SetupAPI, the HID class (hid.dll is loaded at
# run time), Winsock, the system random generator, security descriptors.
set(VORN_WINDOWS_SYSTEM_LIBS setupapi ws2_32 bcrypt advapi32 shell32 ole32)

# The exports of vorn.dll, derived from the same version script as those of
# libvorn.so: every global pattern of the map, matched against the names the
# API objects define. Written before each link of the DLL.
function(vorn_windows_export_def target map objects_target)
  set(_def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  find_program(VORN_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${VORN_MINGW_NM} -DMAP=${map} -DDEF=${_def}
            -DLIBRARY=$<TARGET_FILE_NAME:${target}>
            "-DOBJECTS=$<TARGET_OBJECTS:${objects_target}>"
            -P ${PROJECT_SOURCE_DIR}/cmake/windows/export_def.cmake
    VERBATIM)
  target_link_options(${target} PRIVATE ${_def})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
