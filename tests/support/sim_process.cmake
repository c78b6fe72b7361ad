# vorn_sim_process: starts vorn-dongle-sim processes in a private runtime
# directory, for the process tests.
if(TARGET vorn-dongle-sim)
  add_library(vorn_sim_process STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_process.cpp)
  target_include_directories(vorn_sim_process PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(vorn_sim_process PRIVATE
    VORN_SIM_EXECUTABLE="$<TARGET_FILE:vorn-dongle-sim>")
  add_dependencies(vorn_sim_process vorn-dongle-sim)
  vorn_warnings(vorn_sim_process)
endif()
