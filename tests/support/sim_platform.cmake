# vorn_sim_platform: a platform table that serves in-process simulated dongles
# (the simulator core) to the client stack, for the stack tests.
if(TARGET vorn_sim_core)
  add_library(vorn_sim_platform STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_platform.cpp)
  target_include_directories(vorn_sim_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(vorn_sim_platform PUBLIC vorn vorn_sim_core)
  vorn_warnings(vorn_sim_platform)
endif()
