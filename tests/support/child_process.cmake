# vorn_child_process: runs client functions in forked child processes, for the
# process tests with several clients.
add_library(vorn_child_process STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp)
target_include_directories(vorn_child_process PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
vorn_warnings(vorn_child_process)
