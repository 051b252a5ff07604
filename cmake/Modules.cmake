# corvane_module(NAME <name> [DEPS ...] [TEST_DEPS ...] [PCH ...] [SEPARATE_LIBRARY] [SEPARATE_TESTS])
#
# One directory is one module: every .cc file beside this CMakeLists.txt that is not a *_test.cc
# goes into the static library corvane_<name>; every *_test.cc goes into the test executable
# <name>_tests, whose GoogleTest cases are registered with CTest. Files are globbed, so adding a
# file needs no edit here.
#
# Both targets are unity builds when CORVANE_UNITY_BUILD is on (corvane_unity below).
# SEPARATE_LIBRARY or SEPARATE_TESTS keeps that target's files in translation units of their own,
# for a module whose files still declare the same file-local names.

# corvane_unity(<target>): with CORVANE_UNITY_BUILD, the target's files are compiled in batches of
# CMAKE_UNITY_BUILD_BATCH_SIZE, so the Asio, Beast, GoogleTest and JSON templates that every file
# instantiates are parsed, instantiated and compiled once per batch rather than once per file.
function(corvane_unity target)
  if(CORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# corvane_test_executable(<target> [SEPARATE]): what every test executable gets; a unity build
# unless SEPARATE. Under the sanitizers its own files are compiled without optimisation: the code
# under test is the libraries' (still at the sanitizers' -Og), and the test files, template-heavy
# and many, build about a quarter faster.
function(corvane_test_executable target)
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(NOT "SEPARATE" IN_LIST ARGN)
    corvane_unity(${target})
  endif()
endfunction()

function(corvane_module)
  cmake_parse_arguments(M "SEPARATE_LIBRARY;SEPARATE_TESTS" "NAME" "DEPS;TEST_DEPS;PCH" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  set(_srcs ${_all})
  if(_tests)
    list(REMOVE_ITEM _srcs ${_tests})
  endif()
  set(_lib corvane_${M_NAME})
  if(_srcs)
    add_library(${_lib} STATIC ${_srcs})
    target_include_directories(${_lib} PUBLIC ${CORVANE_SOURCE_ROOT})
    target_link_libraries(${_lib} PUBLIC ${M_DEPS})
    if(M_PCH)
      target_precompile_headers(${_lib} PRIVATE ${M_PCH})
    endif()
    if(NOT M_SEPARATE_LIBRARY)
      corvane_unity(${_lib})
    endif()
  else()
    add_library(${_lib} INTERFACE)
    target_include_directories(${_lib} INTERFACE ${CORVANE_SOURCE_ROOT})
    target_link_libraries(${_lib} INTERFACE ${M_DEPS})
  endif()
  if(CORVANE_TESTS AND _tests)
    add_executable(${M_NAME}_tests ${_tests})
    if(M_SEPARATE_TESTS)
      corvane_test_executable(${M_NAME}_tests SEPARATE)
    else()
      corvane_test_executable(${M_NAME}_tests)
    endif()
    target_link_libraries(${M_NAME}_tests PRIVATE ${_lib} ${M_TEST_DEPS} corvane_testing GTest::gmock GTest::gtest_main)
    if(M_PCH)
      target_precompile_headers(${M_NAME}_tests PRIVATE ${M_PCH})
    endif()
    gtest_discover_tests(${M_NAME}_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "CORVANE_TESTDATA=${CORVANE_TESTDATA_DIR}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
