# tovrel_area(NAME DIR [LINKS targets...] [TEST_LINKS targets...] [SUITES_AS_ONE suites...] [QT])
# One library per area: every .cpp in DIR (not in its tests/ folder) is compiled
# into NAME; every *_test.cpp in DIR/tests becomes part of NAME_tests, run by CTest,
# each test in a process of its own, except that each suite of SUITES_AS_ONE (those
# whose SetUpTestSuite makes costly fixtures) runs as one CTest test, its set-up once.
function(tovrel_area name)
  cmake_parse_arguments(A "QT" "DIR" "LINKS;TEST_LINKS;SUITES_AS_ONE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c)
  file(GLOB headers CONFIGURE_DEPENDS ${A_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_LINKS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LINKS} Threads::Threads)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/tests/*_test.cpp)
  if(tests)
    file(GLOB test_support CONFIGURE_DEPENDS ${A_DIR}/tests/*_support.cpp)
    add_executable(${name}_tests ${tests} ${test_support})
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_LINKS} tovrel_fixtures GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      TOVREL_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
      TOVREL_TEST_DATA_DIR="${A_DIR}/tests/data"
      TOVREL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      TOVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    tovrel_test_build_flags(${name}_tests "${A_TEST_LINKS}")
    set(environment "QT_QPA_PLATFORM=offscreen;TOVREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    set(apart "")
    foreach(suite IN LISTS A_SUITES_AS_ONE)
      add_test(NAME ${suite} COMMAND ${name}_tests --gtest_filter=${suite}.* WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      # Started first: the longest tests should not be the last to begin.
      set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${environment}" COST 1000)
      list(APPEND apart "${suite}.*")
    endforeach()
    set(filter "")
    if(apart)
      list(JOIN apart ":" apart)
      set(filter TEST_FILTER "-${apart}")
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      # Listing the tests starts the program: slow under a sanitizer or a loaded machine.
      DISCOVERY_TIMEOUT 300
      ${filter}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# Test programs whose files define the same names in their anonymous namespaces: never
# compiled as one.
set(TOVREL_TESTS_FILE_BY_FILE engine_carving_tests engine_deepscan_tests engine_disk_tests engine_exfat_tests
    engine_fat_tests platform_ipc_tests platform_plist_tests service_player_tests)

# Test programs build for speed: -O1 in place of -O2 (the libraries they test keep their
# flags), GoogleTest (with QTest where linked) parsed once per program, and, in a build
# from scratch, eight test files compiled as one (a unity build: the GoogleTest, Qt and
# standard headers parsed once for the eight). Neither is done under ccache, which caches
# no compile that uses precompiled headers and would recompile eight files for one.
function(tovrel_test_build_flags target test_links)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(CMAKE_CXX_COMPILER_LAUNCHER OR count LESS 3)
    return()
  endif()
  if(NOT target IN_LIST TOVREL_TESTS_FILE_BY_FILE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set(headers <gtest/gtest.h>)
  if("Qt6::Test" IN_LIST test_links)
    list(APPEND headers <QTest>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tovrel_fuzzer(NAME SOURCE LINKS...): a libFuzzer target, built with -DTOVREL_FUZZ=ON and clang.
function(tovrel_fuzzer name source)
  if(TOVREL_FUZZ)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# tovrel_xvfb_server(OUT): the display number an Xvfb test starts looking from, its own
# for each such test: xvfb-run -a takes the first number without a lock file, and two runs
# started at once (they start first) could both take the same one, the second's window
# manager then finding the first's already there.
function(tovrel_xvfb_server out)
  get_property(count GLOBAL PROPERTY TOVREL_XVFB_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR server "100 + 20 * ${count}")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY TOVREL_XVFB_COUNT ${count})
  set(${out} ${server} PARENT_SCOPE)
endfunction()

# tovrel_xvfb_test(NAME TARGET FILTER): the GUI tests of TARGET matching FILTER once more
# on the real X platform, under a private Xvfb server without a window manager.
function(tovrel_xvfb_test name target filter)
  find_program(TOVREL_XVFB_RUN xvfb-run)
  if(NOT TOVREL_XVFB_RUN)
    message(STATUS "xvfb-run not found: ${name} is not run")
    return()
  endif()
  tovrel_xvfb_server(server)
  add_test(NAME ${name}
           COMMAND ${TOVREL_XVFB_RUN} -a -n ${server} -s "-screen 0 1400x900x24 -nolisten tcp"
                   env QT_QPA_PLATFORM=xcb TOVREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin
                   $<TARGET_FILE:${target}> --gtest_filter=${filter}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # Started first: each walks a whole program's windows and is among the longest tests.
  set_tests_properties(${name} PROPERTIES COST 1000)
endfunction()

# tovrel_xvfb_wm_test(NAME TARGET FILTER [SCREEN WxH]): the same, with the openbox window
# manager on that server, for what only a window manager decides (stacking, focus, a frame's
# buttons, where a window opens). The tests know it by TOVREL_WINDOW_MANAGER. The screen is
# 1400x900 unless SCREEN gives another.
function(tovrel_xvfb_wm_test name target filter)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SCREEN" "")
  if(NOT arg_SCREEN)
    set(arg_SCREEN 1400x900)
  endif()
  find_program(TOVREL_XVFB_RUN xvfb-run)
  find_program(TOVREL_OPENBOX openbox)
  if(NOT TOVREL_XVFB_RUN OR NOT TOVREL_OPENBOX)
    message(STATUS "xvfb-run or openbox not found: ${name} is not run")
    return()
  endif()
  tovrel_xvfb_server(server)
  add_test(NAME ${name}
           COMMAND ${TOVREL_XVFB_RUN} -a -n ${server} -s "-screen 0 ${arg_SCREEN}x24 -nolisten tcp"
                   ${CMAKE_SOURCE_DIR}/cmake/with-openbox.sh
                   env QT_QPA_PLATFORM=xcb TOVREL_WINDOW_MANAGER=openbox TOVREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin
                   $<TARGET_FILE:${target}> --gtest_filter=${filter}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES COST 1000)  # started first, as above
endfunction()

# tovrel_tsan_programs(): in a ThreadSanitizer build, links cmake/tsan_clone.c into every
# program defined so far (see there why). Called once, after all subdirectories.
function(tovrel_tsan_programs)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    return()
  endif()
  add_library(tovrel_tsan_clone OBJECT ${CMAKE_SOURCE_DIR}/cmake/tsan_clone.c)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:tovrel_tsan_clone>)
      endif()
    endforeach()
  endwhile()
endfunction()
