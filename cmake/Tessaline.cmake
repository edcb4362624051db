# Shared build rules: warnings, sanitizers, and the helpers every folder uses.
#
#   tl_library(NAME SOURCES... DEPS lib...)            one static library per subsystem folder
#   tl_program(NAME SOURCES... DEPS lib...)            a program; `tl_programs` builds them all
#   tl_test(NAME SOURCES... DEPS lib... [TIMEOUT s])   one GoogleTest executable, registered with CTest
#   tl_gui_test(NAME SOURCES... DEPS lib... [TIMEOUT s])  the same with a Qt application and goldens
#   tl_bench(NAME SOURCES... DEPS lib...)              one benchmark, built only when asked for
#
# Each step builds only what it runs: `tl_tests` is every test and the programs the tests start
# (a test that runs a program says so with add_dependencies), `tl_programs` what the demo runs,
# `bench_NAME` one benchmark, `tl_fuzz` the fuzz targets (TL_FUZZ builds). Benchmarks are left out
# of the default build.

set(TL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                -Wcast-align -Woverloaded-virtual -Wconversion
                -Wimplicit-fallthrough)
if(TL_WERROR)
  list(APPEND TL_WARNINGS -Werror)
endif()

if(TL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(tl_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TL_PROGRAM_TARGETS ${name})
endfunction()

# Test code itself is compiled for speed of compiling: the code under test keeps the build's
# optimisation (its libraries), while a test's own translation units, mostly GoogleTest macro
# expansions, build at -Og with line tables only. All tests share one precompiled header of
# GoogleTest, GoogleMock and the standard headers they use most.
set(TL_TEST_FLAGS ${TL_WARNINGS} $<$<NOT:$<CONFIG:Debug>>:-Og -g1>)

function(tl_test_pch)
  if(TARGET tl_test_pch)
    return()
  endif()
  add_library(tl_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch.cpp)
  target_compile_options(tl_test_pch PRIVATE ${TL_TEST_FLAGS})
  target_link_libraries(tl_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(tl_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <string> <string_view> <vector> <map> <memory> <functional>
    <filesystem> <chrono> <thread>)
endfunction()

# The tests that draw have their own: Qt's targets compile with -fPIC, which a header
# precompiled for the others cannot serve. Qt Test stays out of it (its definitions name each
# test's own folders); a test that drives widgets with QTest links Qt6::Test itself.
function(tl_gui_test_pch)
  if(TARGET tl_gui_test_pch)
    return()
  endif()
  add_library(tl_gui_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch.cpp)
  target_compile_options(tl_gui_test_pch PRIVATE ${TL_TEST_FLAGS})
  target_link_libraries(tl_gui_test_pch PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
  target_precompile_headers(tl_gui_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <string> <string_view> <vector> <map> <memory> <functional>
    <filesystem> <chrono> <QImage> <QWidget> <QApplication>)
endfunction()

include(GoogleTest)
function(tl_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  tl_test_pch()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TL_TEST_FLAGS})
  target_precompile_headers(${name} REUSE_FROM tl_test_pch)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tl_testsupport GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY TL_TEST_TARGETS ${name})
endfunction()

# A test that draws or opens windows: its main makes the Qt application (tests/support/qt_main.cpp)
# and it may compare goldens (tests/support/golden.h). It runs, and is listed, under a pinned
# environment: the offscreen platform, the project's fonts.conf (only the Liberation and DejaVu
# faces), no scaling, the C locale, and no desktop theme, style or font resolution from outside.
# The environment comes through `env` as the test's launcher, so discovery sees it too.
function(tl_gui_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  tl_gui_test_pch()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TL_TEST_FLAGS})
  target_precompile_headers(${name} REUSE_FROM tl_gui_test_pch)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tl_guitestsupport tl_testsupport GTest::gmock)
  target_compile_definitions(${name} PRIVATE TL_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
  set(env env -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u QT_FONT_DPI
      QT_QPA_PLATFORM=offscreen
      FONTCONFIG_FILE=${PROJECT_BINARY_DIR}/tests/support/fonts/fonts.conf
      QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=1 LC_ALL=C
      TL_TEST_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/test-output)
  if(TL_SANITIZE)
    list(APPEND env LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${env}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY TL_TEST_TARGETS ${name})
endfunction()

function(tl_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TL_BENCH_TARGETS ${name})
endfunction()

# One aggregate target over the targets a helper collected in a global property.
function(tl_aggregate name property)
  get_property(targets GLOBAL PROPERTY ${property})
  add_custom_target(${name})
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()

# The aggregate targets, made once every folder has declared its own.
function(tl_aggregate_targets)
  tl_aggregate(tl_programs TL_PROGRAM_TARGETS)
  tl_aggregate(tl_tests TL_TEST_TARGETS)
  tl_aggregate(tl_benches TL_BENCH_TARGETS)
  tl_aggregate(tl_fuzz TL_FUZZ_TARGETS)
  # One benchmark name per line, for ./tessaline bench list.
  get_property(benches GLOBAL PROPERTY TL_BENCH_TARGETS)
  list(SORT benches)
  list(JOIN benches "\n" bench_list)
  file(WRITE ${PROJECT_BINARY_DIR}/bench-list.txt "${bench_list}\n")
endfunction()
