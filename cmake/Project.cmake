# Warning flags for the project's own sources; generated sources (moc, rcc) are exempt.
function(bv_warnings target)
  set(flags -Wall -Wextra)
  if(BENCHVIEW_WERROR)
    list(APPEND flags -Werror)
  endif()
  target_compile_options(${target} PRIVATE ${flags})
  get_target_property(_automoc ${target} AUTOMOC)
  get_target_property(_autorcc ${target} AUTORCC)
  if(_automoc OR _autorcc)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES COMPILE_OPTIONS "-w" SKIP_AUTOGEN ON)
  endif()
endfunction()

# AUTOMOC's moc: Qt's, through cmake/moc.in, which leaves the compiler's own include folders out.
get_target_property(BV_QT_MOC Qt5::moc IMPORTED_LOCATION)
set(BV_MOC_SKIPPED)
foreach(_dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  string(APPEND BV_MOC_SKIPPED " '-I${_dir}'")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/moc.in ${PROJECT_BINARY_DIR}/moc @ONLY)

# One static library per subsystem folder: every .cpp of the folder except the program mains.
function(bv_subsystem_library name)
  cmake_parse_arguments(ARG "QT" "" "EXCLUDE;LIBS;QRC" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(NOT _cpp)
    return()  # a folder gets its library with its first code
  endif()
  add_library(${name} STATIC ${_sources} ${ARG_QRC})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON AUTOMOC_EXECUTABLE ${PROJECT_BINARY_DIR}/moc)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  if(BENCHVIEW_BOARD)
    target_compile_definitions(${name} PUBLIC BENCHVIEW_BOARD_BUILD=1)
  else()
    target_compile_definitions(${name} PUBLIC BENCHVIEW_BOARD_BUILD=0)
  endif()
  bv_warnings(${name})
endfunction()

# A GoogleTest binary of a tests/ folder. Each test case is registered as a CTest test of its own
# (`ctest -R Suite.Case` runs one), and the whole binary once more as <name>.whole (label
# "whole"), every case in one process. CI (scripts/test.sh) runs the whole binaries, which also
# proves that no test leaves state behind for the next, and skips the per-case registrations
# (label "case"). GROUPS n splits the whole run into n processes (<name>.group<i>of<n>, GoogleTest
# shards) so that a long binary runs beside itself. TIMEOUT sets the CTest time-out of each case
# (for the few that must wait on real timers). REALTIME (tests whose simulated hardware runs in
# real time, mostly waiting on it) makes each of the binary's processes hold one of the few
# "realtime_board" slots of the resource file (bv_run_tests passes it), so that only a few such
# processes run at once, first in the queue: their chain is the longest. Cases matching the
# GoogleTest filter ALONE (<case>.alone, label "alone") check timing that a loaded machine
# upsets: they run one process each with nothing beside them; with ALONE_TOGETHER (cases that
# wait on their own program's timers, not on the processors) beside each other, never beside a
# suite or a case that runs alone.
function(bv_test_binary name)
  cmake_parse_arguments(ARG "REALTIME;ALONE_TOGETHER" "TIMEOUT;ALONE;GROUPS" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  foreach(_lib ${ARG_LIBS})
    if(NOT TARGET ${_lib})
      return()
    endif()
  endforeach()
  add_executable(${name} ${_sources})
  if(BENCHVIEW_UNITY_TESTS)
    # Compiled a few files to a unit by bv_test_units, once every source is added. A test
    # file's anonymous fixtures are no longer in the main file of its unit.
    set_property(GLOBAL APPEND PROPERTY BV_UNIT_TEST_TARGETS ${name})
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest)
  bv_warnings(${name})
  set(_timeout)
  if(ARG_TIMEOUT)
    set(_timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(_environment "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  # A hung case fails alone at its own bound (tests/support/hangbound.h), and the binary goes on
  # with the cases after it. The time-out of a whole binary or of a group is only a backstop
  # against a binary that never ends, far past what a loaded host takes for its cases: a slow
  # host makes a group slow, never failed. An hour: the slowest group took a quarter of that at a
  # load of 100, and a run whose watch itself failed still ends within the whole run's time.
  set(_whole_timeout 3600)
  # Costs order the queue: the real-time processes first (their chain through the few slots is
  # the longest), then the rest by the costs CTest measured (a fresh build gets those of an idle
  # run from bv_run_tests; CTest uses them only for tests without a COST).
  set(_cost)
  set(_board)
  if(ARG_REALTIME)
    set(_cost COST 10000)
    set(_board RESOURCE_GROUPS "realtime_board:1")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${_environment}" LABELS case ${_timeout})
  if(ARG_ALONE)
    # Each in a process of its own, its case's watch the bound: the same far backstop.
    set(_apart RUN_SERIAL TRUE)
    if(ARG_ALONE_TOGETHER)
      set(_apart)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ALONE}"
      TEST_SUFFIX .alone PROPERTIES ENVIRONMENT "${_environment}" LABELS alone ${_apart} COST 30000
      TIMEOUT ${_whole_timeout})
  endif()
  set(_whole_args)
  if(ARG_ALONE)
    set(_whole_args "--gtest_filter=-${ARG_ALONE}")
  endif()
  if(ARG_REALTIME)
    set(_cost COST 20000)  # the groups are the longest of the binary's processes: first
  endif()
  if(ARG_GROUPS)
    math(EXPR _last "${ARG_GROUPS} - 1")
    foreach(_i RANGE ${_last})
      add_test(NAME ${name}.group${_i}of${ARG_GROUPS} COMMAND ${name} ${_whole_args})
      set_tests_properties(${name}.group${_i}of${ARG_GROUPS} PROPERTIES LABELS whole TIMEOUT ${_whole_timeout} ${_cost}
        ${_board} ENVIRONMENT "${_environment};GTEST_TOTAL_SHARDS=${ARG_GROUPS};GTEST_SHARD_INDEX=${_i}")
    endforeach()
  else()
    add_test(NAME ${name}.whole COMMAND ${name} ${_whole_args})
    set_tests_properties(${name}.whole PROPERTIES LABELS whole TIMEOUT ${_whole_timeout} ${_cost} ${_board}
      ENVIRONMENT "${_environment}")
  endif()
endfunction()

# With BENCHVIEW_UNITY_TESTS, every test binary's sources six to a unit (in the order given, as
# CMake's own unity builds batch them). The units are ours: they include each file by its path
# under the source folder, found through the include path. CMake's include absolute paths, so
# that the units (and __FILE__ in every assertion) differed between two checkouts and the
# compiler cache gave none of them back to a checkout at another place.
function(bv_test_units)
  get_property(_targets GLOBAL PROPERTY BV_UNIT_TEST_TARGETS)
  foreach(_target ${_targets})
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    get_target_property(_binary_dir ${_target} BINARY_DIR)
    set(_kept)
    set(_text)
    set(_in_unit 0)
    set(_unit 0)
    foreach(_src ${_sources})
      if(NOT IS_ABSOLUTE "${_src}")
        set(_src "${_source_dir}/${_src}")
      endif()
      file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_src}")
      if(NOT _src MATCHES "\\.cpp$" OR _rel MATCHES "^\\.\\./")
        list(APPEND _kept "${_src}")
        continue()
      endif()
      string(APPEND _text "#include \"${_rel}\"\n")
      math(EXPR _in_unit "${_in_unit} + 1")
      if(_in_unit EQUAL 6)
        _bv_write_unit("${_binary_dir}/units/${_target}_${_unit}.cpp" "${_text}")
        list(APPEND _kept "${_binary_dir}/units/${_target}_${_unit}.cpp")
        math(EXPR _unit "${_unit} + 1")
        set(_text)
        set(_in_unit 0)
      endif()
    endforeach()
    if(_in_unit GREATER 0)
      _bv_write_unit("${_binary_dir}/units/${_target}_${_unit}.cpp" "${_text}")
      list(APPEND _kept "${_binary_dir}/units/${_target}_${_unit}.cpp")
    endif()
    set_property(TARGET ${_target} PROPERTY SOURCES ${_kept})
  endforeach()
endfunction()

# Writes a unit only when its text changed, so that a new configure rebuilds nothing.
function(_bv_write_unit path text)
  set(_old)
  if(EXISTS "${path}")
    file(READ "${path}" _old)
  endif()
  if(NOT _old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

# bv_path_definitions(target NAME path ...): the paths the build gives a test, benchmark or fuzz
# program, as string definitions. Those inside the source or build folder are given relative to
# the program's own folder (the code takes them with besideProgram()), so that checkouts at two
# places compile the same code and share the compiler cache; other paths stay absolute.
function(bv_path_definitions target)
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _name _path)
    set(_value "${_path}")
    string(FIND "${_path}" "$<TARGET_FILE:" _output)
    string(FIND "${_path}/" "${PROJECT_SOURCE_DIR}/" _in_source)
    string(FIND "${_path}/" "${PROJECT_BINARY_DIR}/" _in_build)
    if(_output EQUAL 0 OR _in_source EQUAL 0 OR _in_build EQUAL 0)
      set(_value "$<PATH:RELATIVE_PATH,${_path},$<TARGET_FILE_DIR:${target}>>")
    endif()
    target_compile_definitions(${target} PRIVATE ${_name}="${_value}")
  endwhile()
endfunction()
