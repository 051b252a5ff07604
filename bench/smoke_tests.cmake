# The daemon's benchmark scripts, run by the test suite as smoke runs: a few kills, a short idle
# minute, against this build tree (under the sanitizers in CI). They check that each script still
# runs to its figures; the figures themselves are read on a quiet machine, never asserted here.
if(TARGET corvane-daemon AND TARGET hello-service)
  add_test(NAME bench_smoke_restart_latency
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/restart_latency.sh ${CMAKE_BINARY_DIR} 2 2)
  add_test(NAME bench_smoke_daemon_50
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/daemon_50.sh ${CMAKE_BINARY_DIR} 2)
  set_tests_properties(bench_smoke_restart_latency bench_smoke_daemon_50 PROPERTIES TIMEOUT 280)
endif()
