# vorn_second_user: child processes running as another, unprivileged user,
# for the tests of what a hostile local user can and cannot do.
add_library(vorn_second_user STATIC ${CMAKE_CURRENT_LIST_DIR}/second_user.cpp)
target_include_directories(vorn_second_user PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vorn_second_user PUBLIC vorn_child_process)
vorn_warnings(vorn_second_user)
