# The demonstration program of the Windows build: the Win32 dialog over the
# page logic (src/pages), included from src/CMakeLists.txt.
set(_app ${CMAKE_CURRENT_LIST_DIR})
add_executable(vorn-dongle-demo WIN32
  ${_app}/win32_main.cpp
  ${_app}/win32_main_dialog.cpp
  ${_app}/win32_dialog_template.cpp
  ${_app}/win32_field_fit.cpp
  ${_app}/win32_page_view.cpp
  ${_app}/win32_screenshot.cpp
  ${_app}/win32_resources.rc
)
target_include_directories(vorn-dongle-demo PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vorn-dongle-demo PRIVATE VORN_PROJECT_VERSION_W=L"${PROJECT_VERSION}")
target_link_libraries(vorn-dongle-demo PRIVATE vorn_pages comctl32 gdi32 user32 ole32 windowscodecs shell32)
target_link_options(vorn-dongle-demo PRIVATE -municode)
set_property(SOURCE ${_app}/win32_resources.rc APPEND PROPERTY OBJECT_DEPENDS ${_app}/win32_demo.manifest)
vorn_warnings(vorn-dongle-demo)
