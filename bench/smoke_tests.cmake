# The benchmark scripts, run by the test suite as smoke runs: a few kills, a short idle minute, a
# small input, against this build tree (under the sanitizers in CI). They check that each script
# still runs to its figures (and the log relay's run that no byte is lost); the figures themselves
# are read on a quiet machine, never asserted here.
if(TARGET corvane-daemon AND TARGET hello-service)
  add_test(NAME bench_smoke_restart_latency
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/restart_latency.sh ${CMAKE_BINARY_DIR} 2 2 2)
  add_test(NAME bench_smoke_daemon_50
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/daemon_50.sh ${CMAKE_BINARY_DIR} 2)
  add_test(NAME bench_smoke_first_apply
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/first_apply.sh ${CMAKE_BINARY_DIR} 2)
  add_test(NAME bench_smoke_scale
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scale.sh ${CMAKE_BINARY_DIR} 2 "2 6")
  set_tests_properties(bench_smoke_restart_latency bench_smoke_daemon_50 bench_smoke_first_apply bench_smoke_scale
                       PROPERTIES TIMEOUT 280)
  # One second between passes keeps the first apply's runs short, as it keeps the scale series' one
  # run of each count, whose idle window then holds two passes.
  set_tests_properties(bench_smoke_first_apply PROPERTIES ENVIRONMENT "RECONCILE_INTERVAL=1s")
  set_tests_properties(bench_smoke_scale PROPERTIES ENVIRONMENT "RUNS=1;SETTLE=1;RECONCILE_INTERVAL=1s")
endif()
if(TARGET corvane-log-relay)
  add_test(NAME bench_smoke_log_relay COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/log_relay.sh ${CMAKE_BINARY_DIR} 8)
  set_tests_properties(bench_smoke_log_relay PROPERTIES TIMEOUT 280
                       ENVIRONMENT "RUNS=2;LIMITS=3145728 1048576")
endif()
# The front end's benches in headless chromium: the dashboard over a fake API of 200 services, the
# logs and JSON viewers, and the dashboard against the daemon with 200 services for a few seconds
# of polls.
find_program(CORVANE_CHROMIUM_BROWSER chromium)
find_program(CORVANE_NODE_PROGRAM node)
if(CORVANE_DESKTOP AND CORVANE_CHROMIUM_BROWSER AND CORVANE_NODE_PROGRAM)
  set(_web_bench_env "NODE_PATH=${CMAKE_CURRENT_LIST_DIR}/../desktop/web/node_modules;CORVANE_CHROMIUM=${CORVANE_CHROMIUM_BROWSER}")
  add_test(NAME bench_smoke_web_dashboard
           COMMAND ${CORVANE_NODE_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/web_dashboard.cjs ${CMAKE_CURRENT_LIST_DIR}/../desktop/web
                   ${CMAKE_BINARY_DIR}/bench-web-dashboard)
  add_test(NAME bench_smoke_web_viewers
           COMMAND ${CORVANE_NODE_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/web_viewers.cjs ${CMAKE_BINARY_DIR}/bench-web-viewers)
  set_tests_properties(bench_smoke_web_dashboard bench_smoke_web_viewers PROPERTIES TIMEOUT 280
                       ENVIRONMENT "${_web_bench_env};LOADS=1;POLLS=1")
  if(TARGET corvane-daemon AND TARGET hello-service)
    add_test(NAME bench_smoke_web_dashboard_daemon
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/web_dashboard_daemon.sh ${CMAKE_BINARY_DIR} 6)
    set_tests_properties(bench_smoke_web_dashboard_daemon PROPERTIES TIMEOUT 280
                         ENVIRONMENT "${_web_bench_env};LOADS=2;OUT=${CMAKE_BINARY_DIR}/bench-web-dashboard-daemon")
  endif()
endif()
