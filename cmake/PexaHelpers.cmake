# Small helpers shared by every component's CMakeLists.

# Adds each listed sub-folder that has a CMakeLists.txt, in the order given.
macro(pexa_add_present_subdirs)
  foreach(_pexa_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_pexa_dir}/CMakeLists.txt)
      add_subdirectory(${_pexa_dir})
    endif()
  endforeach()
endmacro()

# pexa_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [NO_MAIN]
#                [TIMEOUT seconds] [LABELS ...] [SHARDS n] [NO_TEST])
# One test executable, registered as one ctest test; with SHARDS, as n tests
# <name>_shard_0 ... <name>_shard_<n-1> that each run every n-th of its cases
# (gtest's sharding), so that long-waiting cases run side by side. The shards
# carry the label <name>: `ctest -L <name>` runs them all. Qt tests run on the
# offscreen platform, with a configuration folder of their own under the build
# folder. NO_MAIN leaves main() to the test (for example to create a
# QApplication first). NO_TEST builds the executable only: its tests are
# registered by pexa_add_gtest_entry, a few test suites each.
#
# The test's own sources are compiled with PEXA_TEST_OPTIMIZE and
# PEXA_TEST_DEBUG_INFO; the code under test keeps the build type's flags.
function(pexa_add_gtest name)
  cmake_parse_arguments(ARG "NO_MAIN;NO_TEST" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  # Sources that several tests of the folder share are compiled once.
  get_property(_pexa_shared DIRECTORY PROPERTY PEXA_GTEST_SHARED_SOURCES)
  set(_pexa_sources)
  set(_pexa_shared_libs)
  foreach(_pexa_s ${ARG_SOURCES})
    get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE)
    set(_pexa_lib)
    foreach(_pexa_entry ${_pexa_shared})
      if(_pexa_entry MATCHES "^(.*)=([^=]+)$" AND CMAKE_MATCH_1 STREQUAL _pexa_abs)
        set(_pexa_lib ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(_pexa_lib)
      list(APPEND _pexa_shared_libs ${_pexa_lib})
    else()
      list(APPEND _pexa_sources ${_pexa_s})
    endif()
  endforeach()
  add_executable(${name} ${_pexa_sources})
  target_link_libraries(${name} PRIVATE ${_pexa_shared_libs} ${ARG_LIBS} GTest::gmock Threads::Threads)
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_options(${name} PRIVATE ${PEXA_TEST_OPTIMIZE} ${PEXA_TEST_DEBUG_INFO})
  if(NOT ARG_NO_TEST)
    _pexa_add_gtest_tests(${name} "${name}" "${ARG_TIMEOUT}" "${ARG_SHARDS}" "${ARG_ENV}" "${ARG_LABELS}")
  endif()
endfunction()

# pexa_add_gtest_entry(<name> EXECUTABLE <target> SUITES <suite>...
#                      [ENV VAR=value ...] [TIMEOUT seconds] [LABELS ...] [SHARDS n])
# Registers ctest test <name> (or its shards, as pexa_add_gtest does): the test
# suites SUITES of test executable <target> (made with NO_TEST), run in a
# process of their own, with the environment and configuration folder of a
# test of that name. Test sources that share their units and links are thus
# built into one executable and still run as tests of their own. After each
# link the build fails unless each suite of <target> is named by exactly one of
# its tests and each named suite is in <target>.
function(pexa_add_gtest_entry name)
  cmake_parse_arguments(ARG "" "EXECUTABLE;TIMEOUT;SHARDS" "SUITES;ENV;LABELS" ${ARGN})
  if(NOT ARG_EXECUTABLE OR NOT ARG_SUITES)
    message(FATAL_ERROR "pexa_add_gtest_entry(${name}): EXECUTABLE and SUITES are required")
  endif()
  # Once linked, the executable is checked against the suites its tests name.
  get_target_property(_pexa_claimed ${ARG_EXECUTABLE} PEXA_GTEST_ENTRY_SUITES)
  if(NOT _pexa_claimed)
    add_custom_command(TARGET ${ARG_EXECUTABLE} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${ARG_EXECUTABLE}>
        "-DSUITES=$<TARGET_PROPERTY:${ARG_EXECUTABLE},PEXA_GTEST_ENTRY_SUITES>"
        -P ${PROJECT_SOURCE_DIR}/cmake/check_gtest_entries.cmake
      VERBATIM)
  endif()
  set_property(TARGET ${ARG_EXECUTABLE} APPEND PROPERTY PEXA_GTEST_ENTRY_SUITES ${ARG_SUITES})
  list(TRANSFORM ARG_SUITES APPEND ".*")
  list(JOIN ARG_SUITES ":" _pexa_filter)
  _pexa_add_gtest_tests(${name} "${ARG_EXECUTABLE};--gtest_filter=${_pexa_filter}"
    "${ARG_TIMEOUT}" "${ARG_SHARDS}" "${ARG_ENV}" "${ARG_LABELS}")
endfunction()

# The ctest tests of pexa_add_gtest and pexa_add_gtest_entry: <name> running
# <command> (or its shards), on the offscreen platform, with a configuration
# folder of its own.
function(_pexa_add_gtest_tests name command timeout shards env labels)
  if(NOT timeout)
    set(timeout 300)
  endif()
  # Each test keeps its own configuration folder (the UI module's stored
  # preferences), never the account's.
  set(_pexa_env "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name};${env}")
  if(NOT shards OR shards LESS 2)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${_pexa_env}")
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    return()
  endif()
  # Shards: gtest runs every shards-th case, from the shard's index on.
  math(EXPR _pexa_last "${shards} - 1")
  foreach(_pexa_i RANGE ${_pexa_last})
    set(_pexa_test ${name}_shard_${_pexa_i})
    add_test(NAME ${_pexa_test} COMMAND ${command})
    set_tests_properties(${_pexa_test} PROPERTIES
      TIMEOUT ${timeout}
      LABELS "${labels};${name}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_pexa_i};${_pexa_env}")
  endforeach()
endfunction()

# pexa_gtest_shared_sources(<name> SOURCES ... LIBS ...)
# Test sources (fixtures, fakes) that many tests of this folder list: they are
# compiled once, into the object library <name> built against LIBS, and each
# later pexa_add_gtest of the folder that lists one of them links <name>
# instead of compiling it again. They are compiled like the tests' own
# sources (PEXA_TEST_OPTIMIZE, PEXA_TEST_DEBUG_INFO).
function(pexa_gtest_shared_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(${name} PRIVATE ${PEXA_TEST_OPTIMIZE} ${PEXA_TEST_DEBUG_INFO})
  foreach(_pexa_s ${ARG_SOURCES})
    get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY PEXA_GTEST_SHARED_SOURCES "${_pexa_abs}=${name}")
  endforeach()
endfunction()

# pexa_add_loadable_library(<name> SHARED|MODULE <objects>)
# A library that is loaded by name (by the desktop application, the engine or
# the dynamic loader) and exports only its documented entry points, the
# symbols its headers mark for export. It is built from <objects>, an OBJECT
# library whose sources are compiled here with hidden visibility (the exported
# names are listed in loadable_exports.map); tests that
# reach inside link <objects> instead. Static libraries linked into it stay
# inside it as well. Consumers see the objects' include folders.
function(pexa_add_loadable_library name kind objects)
  set_target_properties(${objects} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Unique (STB_GNU_UNIQUE) symbols of inline statics would stay global.
  target_compile_options(${objects} PRIVATE -fno-gnu-unique)
  add_library(${name} ${kind})
  target_link_libraries(${name} PRIVATE ${objects})
  # The version script also keeps local what hidden visibility cannot reach:
  # instantiations of the standard library's templates and the linker's own
  # section symbols.
  set(_pexa_exports ${PROJECT_SOURCE_DIR}/cmake/loadable_exports.map)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${_pexa_exports})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${_pexa_exports})
  target_include_directories(${name}
    INTERFACE $<TARGET_PROPERTY:${objects},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

# pexa_unity_group(<list> <group> <source>...)
# pexa_unity_group(<list> FOLDERS <source>...)
# Appends the sources to the variable <list> (a target's source list) and puts
# them in unity group <group> of this folder (see pexa_unity_by_groups), so
# that one list both names a target's sources and groups them.
#
# With FOLDERS the groups follow the sources' folders: the sources of each
# folder (below this one; never those of its sub-folders), in path order, are
# cut into groups of about PEXA_UNITY_GROUP_SIZE, named <folder>/<n>
# (<n> alone for this folder's own sources). A folder with one source, a
# source outside this folder and a non-C++ file (header, .proto) stay in no
# group. A new source thus joins a group of its own folder: the sources of a
# folder define no file-local name twice, so that any cut of it compiles.
#
# The JSON library is the heaviest header of these packages, and a unit parses
# it once any of its sources reaches it. So with FOLDERS the sources that read
# or write JSON (those that include <nlohmann/json.hpp>, themselves or through
# the project's headers they include, see _pexa_reads_json) are taken out of
# their folders' groups: all of them, in path order, are cut into groups of
# about PEXA_UNITY_GROUP_SIZE of their own, named json/<n>, and the folder
# groups hold the sources that never parse the library. A source marked
# UNITY_GROUP_LAST stays in its folder's group. The sources of a JSON group
# come from several folders: they too define no file-local name twice.
function(pexa_unity_group list group)
  if(NOT group STREQUAL "FOLDERS")
    set_source_files_properties(${ARGN} PROPERTIES UNITY_GROUP ${group})
    set(${list} ${${list}} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(_pexa_folders)
  foreach(_pexa_s ${ARGN})
    get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE)
    file(RELATIVE_PATH _pexa_rel ${CMAKE_CURRENT_SOURCE_DIR} ${_pexa_abs})
    if(_pexa_rel MATCHES "^\\.\\./" OR NOT _pexa_rel MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(_pexa_dir "${_pexa_rel}" DIRECTORY)
    get_source_file_property(_pexa_is_last "${_pexa_abs}" UNITY_GROUP_LAST)
    _pexa_reads_json("${_pexa_abs}" _pexa_json)
    if(_pexa_json AND NOT _pexa_is_last)
      # The JSON readers form groups of their own, named json/<n>.
      set(_pexa_dir "json")
      set(_pexa_key "json")
    else()
      string(MAKE_C_IDENTIFIER "f_${_pexa_dir}" _pexa_key)
    endif()
    if(NOT _pexa_key IN_LIST _pexa_folders)
      list(APPEND _pexa_folders ${_pexa_key})
      set(_pexa_dir_${_pexa_key} "${_pexa_dir}")
      set(_pexa_in_${_pexa_key})
    endif()
    list(APPEND _pexa_in_${_pexa_key} "${_pexa_rel}")
  endforeach()
  foreach(_pexa_key ${_pexa_folders})
    set(_pexa_members ${_pexa_in_${_pexa_key}})
    list(SORT _pexa_members)
    list(LENGTH _pexa_members _pexa_n)
    if(_pexa_n LESS 2)
      continue()
    endif()
    # As many groups as the size asks for, of (nearly) equal length.
    math(EXPR _pexa_count "(${_pexa_n} + ${PEXA_UNITY_GROUP_SIZE} - 1) / ${PEXA_UNITY_GROUP_SIZE}")
    set(_pexa_prefix "${_pexa_dir_${_pexa_key}}/")
    if(_pexa_prefix STREQUAL "/")
      set(_pexa_prefix "")
    endif()
    set(_pexa_i 0)
    foreach(_pexa_m ${_pexa_members})
      math(EXPR _pexa_g "${_pexa_i} * ${_pexa_count} / ${_pexa_n}")
      set_source_files_properties(${_pexa_m} PROPERTIES UNITY_GROUP "${_pexa_prefix}${_pexa_g}")
      math(EXPR _pexa_i "${_pexa_i} + 1")
    endforeach()
  endforeach()
  set(${list} ${${list}} ${ARGN} PARENT_SCOPE)
endfunction()

# _pexa_reads_json(<file> <out>)
# Sets <out> to TRUE when <file> includes <nlohmann/json.hpp>, itself or
# through the headers it includes that are the project's own (found beside the
# including file, or by the path they are included as below the folders of
# PEXA_UNITY_HEADER_ROOTS; of several candidates any one counts). The answer is
# kept per file for the rest of the configure. It is read when CMake configures:
# a source or header that starts or stops including JSON moves its sources
# to other groups at the next configure (any grouping compiles, so until then
# only the build's speed differs).
set(PEXA_UNITY_HEADER_ROOTS ui_module platform plugins tools service addon/src addon/tests)
function(_pexa_reads_json file out)
  string(MAKE_C_IDENTIFIER "${file}" _pexa_id)
  get_property(_pexa_known GLOBAL PROPERTY PEXA_READS_JSON_${_pexa_id} SET)
  if(_pexa_known)
    get_property(_pexa_r GLOBAL PROPERTY PEXA_READS_JSON_${_pexa_id})
    set(${out} ${_pexa_r} PARENT_SCOPE)
    return()
  endif()
  # Unknown while it is being read, so that headers that include each other end.
  set_property(GLOBAL PROPERTY PEXA_READS_JSON_${_pexa_id} FALSE)
  get_property(_pexa_headers GLOBAL PROPERTY PEXA_UNITY_HEADERS)
  get_property(_pexa_listed GLOBAL PROPERTY PEXA_UNITY_HEADERS SET)
  if(NOT _pexa_listed)
    set(_pexa_headers)
    foreach(_pexa_root ${PEXA_UNITY_HEADER_ROOTS})
      file(GLOB_RECURSE _pexa_found LIST_DIRECTORIES false
        ${PROJECT_SOURCE_DIR}/${_pexa_root}/*.h ${PROJECT_SOURCE_DIR}/${_pexa_root}/*.hpp)
      list(FILTER _pexa_found EXCLUDE REGEX "/node_modules/")
      list(APPEND _pexa_headers ${_pexa_found})
    endforeach()
    set_property(GLOBAL PROPERTY PEXA_UNITY_HEADERS ${_pexa_headers})
  endif()
  set(_pexa_r FALSE)
  file(STRINGS "${file}" _pexa_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(_pexa_here "${file}" DIRECTORY)
  foreach(_pexa_line ${_pexa_lines})
    if(NOT _pexa_line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(_pexa_name "${CMAKE_MATCH_1}")
    if(_pexa_name STREQUAL "nlohmann/json.hpp")
      set(_pexa_r TRUE)
      break()
    endif()
    if(EXISTS "${_pexa_here}/${_pexa_name}" AND NOT IS_DIRECTORY "${_pexa_here}/${_pexa_name}")
      get_filename_component(_pexa_candidates "${_pexa_here}/${_pexa_name}" ABSOLUTE)
    else()
      string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" _pexa_pattern "${_pexa_name}")
      set(_pexa_candidates ${_pexa_headers})
      list(FILTER _pexa_candidates INCLUDE REGEX "/${_pexa_pattern}$")
    endif()
    foreach(_pexa_c ${_pexa_candidates})
      _pexa_reads_json("${_pexa_c}" _pexa_c_json)
      if(_pexa_c_json)
        set(_pexa_r TRUE)
        break()
      endif()
    endforeach()
    if(_pexa_r)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY PEXA_READS_JSON_${_pexa_id} ${_pexa_r})
  set(${out} ${_pexa_r} PARENT_SCOPE)
endfunction()

# pexa_unity_by_groups(<target>... [GROUPS_FROM <folder>])
# Compiles each target's sources by their UNITY_GROUP source property: the
# sources of a group in one unit (they share most of their headers), a source
# without a group on its own. Call it once a target's sources are all listed,
# in the folder that lists them (the property is the folder's; a grouped source
# is compiled only through its unit, in every target of the folder). With
# PEXA_UNITY_BUILD off it does nothing.
#
# The groups are set with pexa_unity_group where the sources are listed (by
# name, or by folder with FOLDERS). No two sources of a group define a
# file-local name (anonymous namespace, static, macro) of the same name; a
# source that is in no group is compiled on its own. A source with a using-directive of its own (other than for literals)
# joins a group only as its last member, marked by the source property
# UNITY_GROUP_LAST: its unit includes it after the others, so the directive
# reaches no other source (one such source per group). A redefinition or an
# ambiguous call in a unit (unity/<target>/<group>.cxx in the build folder)
# means two sources of its group now share a name: rename one, or move a
# source to another group.
#
# CMake's own unity builds include the sources by absolute path, so ccache
# misses those units in a checkout in another folder (CI's fresh clone). These
# units include them by paths relative to the unit, which ccache sees as they
# are below its base folder.
#
# With GROUPS_FROM <folder>, the groups (UNITY_GROUP, UNITY_GROUP_LAST) are
# those the sources have in <folder>, for targets that compile another
# folder's sources once more (with other flags).
function(pexa_unity_by_groups)
  if(NOT PEXA_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(ARG "" "GROUPS_FROM" "" ${ARGN})
  if(ARG_GROUPS_FROM)
    set(_pexa_from DIRECTORY ${ARG_GROUPS_FROM})
  else()
    set(_pexa_from)
  endif()
  foreach(_pexa_t ${ARG_UNPARSED_ARGUMENTS})
    get_target_property(_pexa_sources ${_pexa_t} SOURCES)
    get_target_property(_pexa_src_dir ${_pexa_t} SOURCE_DIR)
    set(_pexa_unit_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${_pexa_t})
    set(_pexa_groups)
    foreach(_pexa_s ${_pexa_sources})
      get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE BASE_DIR ${_pexa_src_dir})
      get_source_file_property(_pexa_g "${_pexa_abs}" ${_pexa_from} UNITY_GROUP)
      # A group may be named 0 (pexa_unity_group ... FOLDERS), which if() takes as false.
      if(_pexa_g STREQUAL "NOTFOUND" OR _pexa_g STREQUAL "" OR _pexa_s MATCHES "^\\$<")
        continue()
      endif()
      if(NOT _pexa_g IN_LIST _pexa_groups)
        list(APPEND _pexa_groups ${_pexa_g})
        set(_pexa_members_${_pexa_g})
        set(_pexa_last_${_pexa_g})
      endif()
      get_source_file_property(_pexa_is_last "${_pexa_abs}" ${_pexa_from} UNITY_GROUP_LAST)
      if(_pexa_is_last)
        if(_pexa_last_${_pexa_g})
          message(FATAL_ERROR "unity group ${_pexa_g} of ${_pexa_t}: both "
            "${_pexa_last_${_pexa_g}} and ${_pexa_abs} are marked UNITY_GROUP_LAST")
        endif()
        set(_pexa_last_${_pexa_g} ${_pexa_abs})
      else()
        list(APPEND _pexa_members_${_pexa_g} ${_pexa_abs})
      endif()
      set_source_files_properties(${_pexa_s} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
    foreach(_pexa_g ${_pexa_groups})
      set(_pexa_text "/* ${_pexa_t}: the sources of unity group ${_pexa_g} */\n")
      set(_pexa_unit ${_pexa_unit_dir}/${_pexa_g}.cxx)
      get_filename_component(_pexa_unit_parent ${_pexa_unit} DIRECTORY)
      foreach(_pexa_m ${_pexa_members_${_pexa_g}} ${_pexa_last_${_pexa_g}})
        file(RELATIVE_PATH _pexa_rel ${_pexa_unit_parent} ${_pexa_m})
        string(APPEND _pexa_text "#include \"${_pexa_rel}\"\n")
      endforeach()
      # Rewritten only when its text changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${_pexa_unit} CONTENT "${_pexa_text}" @ONLY)
      target_sources(${_pexa_t} PRIVATE ${_pexa_unit})
    endforeach()
    # Inside a unit each source counts as an included file, where g++ warns
    # about every coroutine frame that holds a type of an anonymous namespace.
    if(_pexa_groups)
      target_compile_options(${_pexa_t} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

# pexa_precompile_headers(<target> HEADERS <header>... [REUSERS <target>...])
# Compiles the listed headers once into a precompiled header of <target>,
# which every source of <target> (and of each REUSERS target) then loads
# instead of parsing them again. A reuser must compile with the same flags as
# <target> (GCC silently parses the headers again where they differ). List
# third-party headers that nearly every source of those targets includes
# anyway: each source gets all of them, and an edit to a listed header
# recompiles every source.
#
# ccache caches such compilations only with the sloppiness below (and
# -fpch-preprocess for its preprocessor mode), so the targets call it through
# `cmake -E env` with that setting.
function(pexa_precompile_headers target)
  if(NOT PEXA_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS;REUSERS" ${ARGN})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  target_compile_options(${target} PRIVATE -fpch-preprocess)
  foreach(_pexa_t ${ARG_REUSERS})
    target_precompile_headers(${_pexa_t} REUSE_FROM ${target})
    target_compile_options(${_pexa_t} PRIVATE -fpch-preprocess)
  endforeach()
  if(CCACHE_PROGRAM)
    set_target_properties(${target} ${ARG_REUSERS} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()
