# Build helpers shared by every component folder.

# Debug information of the sanitizer builds: -g by default; the test scripts
# ask for -g1 (functions and line tables, enough for the sanitizers' stack
# traces), which compiles and links markedly faster.
set(KOVA_DEBUG_INFO "-g" CACHE STRING "Debug information flag of the sanitizer builds")

# lld links the large test binaries several times faster than the default
# linker; it is used wherever the toolchain has it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KOVA_HAVE_LLD)
if(KOVA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=${KOVA_SANITIZE} -fno-omit-frame-pointer ${KOVA_DEBUG_INFO})
  add_link_options(-fsanitize=${KOVA_SANITIZE})
  if(KOVA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
option(KOVA_FUZZING "A fuzzing build (scripts/fuzz): an assertion stop aborts" OFF)

# kova_library(NAME SOURCES ... [LIBS ...]): one static library per component
# folder, exporting its own folder as the include path.
function(kova_library name)
  cmake_parse_arguments(K "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(K_SHARED)
    add_library(${name} SHARED ${K_SOURCES})
  else()
    add_library(${name} STATIC ${K_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(K_LIBS)
    target_link_libraries(${name} PUBLIC ${K_LIBS})
  endif()
endfunction()

# kova_test_program(LABEL [PROGRAM ...]): the tests labelled LABEL run
# PROGRAM (targets of the build); kova_write_test_labels() writes them out.
# kova_test and kova_fuzz call it; a folder calls it for a test it adds
# itself.
function(kova_test_program label)
  set_property(GLOBAL APPEND PROPERTY KOVA_TEST_LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY KOVA_TEST_PROGRAMS_${label} ${ARGN})
endfunction()

# kova_test(COMPONENT SOURCES ... [LIBS ...] [PROPERTIES ...]): the GoogleTest
# binary of one component, labelled with the component name; PROPERTIES are
# further CTest properties of its tests. CTest runs the binary once per test
# suite (--gtest_filter=Suite.*), not once per test: starting a sanitizer
# binary costs about half a second of CPU, more than most tests, and the
# suites were made to share a process as the tests of a suite do. The suites
# are listed after each link (cmake/KovaListSuites.cmake).
set(KOVA_LIST_SUITES ${CMAKE_CURRENT_LIST_DIR}/KovaListSuites.cmake)
function(kova_test component)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  set(target test_${component})
  add_executable(${target} ${K_SOURCES})
  kova_test_program(${component} ${target})
  target_link_libraries(${target} PRIVATE ${K_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)

  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${suites}
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUT=${suites} -P ${KOVA_LIST_SUITES}
    VERBATIM)
  # The properties, each word quoted as it came (a value may hold spaces).
  set(properties LABELS ${component}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                 ENVIRONMENT_MODIFICATION "KOVA_TEST_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
                 ${K_PROPERTIES})
  set(quoted "")
  foreach(word IN LISTS properties)
    string(APPEND quoted " [==[${word}]==]")
  endforeach()
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"# The test suites of ${target}, one CTest test each (cmake/Kova.cmake).
if(EXISTS [==[${suites}]==])
  include([==[${suites}]==])
  foreach(suite IN LISTS kova_suites)
    add_test(\"\${suite}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${suite}\" PROPERTIES${quoted})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# kova_fuzz(NAME SOURCES ... [LIBS ...] CORPUS dir): a fuzz target
# (LLVMFuzzerTestOneInput). With clang it builds as a libFuzzer fuzzer as well;
# the replay binary runs every file of the committed seed corpus as a test.
function(kova_fuzz name)
  cmake_parse_arguments(K "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${K_SOURCES} ${KOVA_FUZZ_REPLAY_MAIN})
  target_link_libraries(fuzz_${name} PRIVATE ${K_LIBS})
  add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${K_CORPUS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz)
  kova_test_program(fuzz fuzz_${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(libfuzzer_${name} ${K_SOURCES})
    target_compile_options(libfuzzer_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(libfuzzer_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(libfuzzer_${name} PRIVATE ${K_LIBS})
  endif()
endfunction()

# kova_bench(COMPONENT SOURCES ... [LIBS ...]): bench_<component>.
function(kova_bench component)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${component} ${K_SOURCES})
  target_link_libraries(bench_${component} PRIVATE ${K_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# Precompiled headers for the tests. kova_precompile_headers(), called once
# at the end of the top level, gives every target that links GoogleTest a
# precompiled header, shared through REUSE_FROM: one small donor target per
# family (kova_pch_<family>) builds it, and every member uses it.
#   test      <gtest/gtest.h>, which each test source includes, with the
#             standard headers most of them use (gtest.h brings most of the
#             others)
#   test_qt   the tests that link Qt Gui or Widgets: the same and <QString>,
#             which nearly all of their sources reach
# A header goes into a set only when nearly every source of the family
# includes it anyway: with GCC each source pays for the whole precompiled
# header (loading it and the deferred work of everything in it), so a larger
# set (more of Qt, the widgets) made the build slower, not faster; for the
# libraries, whose sources share less, no set paid off. The project's own
# headers stay out (they are small, and a change to one would rebuild every
# test), and so do the QtTest headers, which depend on the QT_*_LIB
# definitions: the donors define no Qt macro, since the compiler refuses a
# precompiled header built with a macro that the using source lacks.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them (it shows a test
# source that lacks an include of its own).
set(KOVA_PCH_TEST <gtest/gtest.h> <algorithm> <cstring> <cstdint> <vector> <string> <memory>)
set(KOVA_PCH_TEST_QT <QString> <functional> <optional>)

# ccache takes a source with a precompiled header only with the sloppiness
# pch_defines and time_macros; a build through ccache runs the tests'
# compiles with them added to its configured ones.
set(KOVA_PCH_LAUNCHER "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 kova_launcher)
  get_filename_component(kova_launcher_name "${kova_launcher}" NAME)
  if(kova_launcher_name STREQUAL "ccache")
    execute_process(COMMAND ${kova_launcher} --get-config sloppiness
      OUTPUT_VARIABLE kova_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE " " "" kova_sloppiness "${kova_sloppiness}")
    set(KOVA_PCH_LAUNCHER ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=${kova_sloppiness},pch_defines,time_macros" ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# _kova_usage_closure(TARGET OUT): TARGET and every target whose usage
# requirements (include folders, definitions, options) reach its sources:
# what it links, and the link interfaces of those, link-only items left out.
function(_kova_usage_closure target out)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(seen ${target})
  set(todo ${links})
  while(todo)
    list(POP_FRONT todo t)
    # Generator expressions (link-only items among them) and the markers of
    # links added in another folder ("::@(...)") bring no usage here.
    if(t MATCHES "[$<>]" OR t MATCHES "^::@" OR t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND todo ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# _kova_targets(DIR OUT): the build targets of DIR and its subfolders.
function(_kova_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kova_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# _kova_pch_donor(FAMILY): the target kova_pch_<FAMILY> that builds the
# family's precompiled header.
function(_kova_pch_donor family)
  set(donor kova_pch_${family})
  if(TARGET ${donor})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/kova_pch/${family}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The donor of the precompiled header of one family (cmake/Kova.cmake).\n")
  endif()
  add_library(${donor} OBJECT EXCLUDE_FROM_ALL ${source})
  # GTEST_HAS_PTHREAD=1, as every test has it.
  target_link_libraries(${donor} PRIVATE GTest::gtest)
  set(headers ${KOVA_PCH_TEST})
  if(family STREQUAL "test_qt")
    # Qt's include folders without its QT_*_LIB definitions (see above).
    target_include_directories(${donor} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND headers ${KOVA_PCH_TEST_QT})
  endif()
  target_precompile_headers(${donor} PRIVATE ${headers})
  if(KOVA_PCH_LAUNCHER)
    set_property(TARGET ${donor} PROPERTY CXX_COMPILER_LAUNCHER ${KOVA_PCH_LAUNCHER})
  endif()
endfunction()

# kova_precompile_headers(): gives every test target of the build the
# precompiled header of its family (see above). Called once, after the last
# component folder.
function(kova_precompile_headers)
  _kova_targets(${CMAKE_SOURCE_DIR} targets)
  get_property(common DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # Targets with compile options of their own (the libFuzzer builds) keep
    # to themselves.
    get_target_property(options ${t} COMPILE_OPTIONS)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT "${options}" STREQUAL "${common}" OR own OR reuse)
      continue()
    endif()
    _kova_usage_closure(${t} closure)
    set(qt FALSE)
    if("Qt6::Widgets" IN_LIST closure OR "Qt6::Gui" IN_LIST closure)
      set(qt TRUE)
    endif()
    if(NOT "GTest::gtest" IN_LIST closure AND NOT "GTest::GTest" IN_LIST closure)
      continue()
    endif()
    set(family test)
    if(qt)
      set(family test_qt)
    endif()
    _kova_pch_donor(${family})
    target_precompile_headers(${t} REUSE_FROM kova_pch_${family})
    # The donors compile as library code (-fPIC), as every test that uses
    # Qt does already (Qt's interface asks for it); the compiler takes a
    # precompiled header only into a source compiled the same way.
    target_compile_options(${t} PRIVATE -fPIC)
    if(KOVA_PCH_LAUNCHER)
      set_property(TARGET ${t} PROPERTY CXX_COMPILER_LAUNCHER ${KOVA_PCH_LAUNCHER})
    endif()
  endforeach()
endfunction()

# kova_write_layers(): writes kova_layers.txt into the build folder: one line
# per library of the tree, "TARGET|SOURCE_DIR|INCLUDE|INCLUDE...", the include
# folders as CMake gives them to the library's sources (its own and those of
# everything it links). tests/layout checks the layers on it.
function(kova_write_layers)
  _kova_targets(${CMAKE_SOURCE_DIR} targets)
  set(content "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    string(APPEND content "${t}|${dir}|$<JOIN:$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>,|>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kova_layers.txt CONTENT "${content}")
endfunction()

# _kova_write_label_file(FILE LABEL ...): one line per LABEL, the label and
# the test programs that kova_test_program noted for it.
function(_kova_write_label_file file)
  set(content "")
  foreach(label IN LISTS ARGN)
    get_property(programs GLOBAL PROPERTY KOVA_TEST_PROGRAMS_${label})
    list(REMOVE_DUPLICATES programs)
    list(JOIN programs " " programs)
    string(STRIP "${label} ${programs}" line)
    string(APPEND content "${line}\n")
  endforeach()
  file(WRITE ${file}.new "${content}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# kova_write_test_labels(): the test labels a full run must see, for the CI
# scripts' check that no component's tests went missing, written into the
# build folder:
#   kova_test_labels.txt  every folder under tests/ (its name is its label)
#                         and every further label a test program carries
#   kova_tsan_labels.txt  the labels of KOVA_TSAN_LABELS, the run under
#                         ThreadSanitizer
# one line each, "LABEL PROGRAM ...": the label and its test programs. A
# label of KOVA_TSAN_LABELS without a test program stands alone on its line,
# and scripts/test-tsan fails on it.
function(kova_write_test_labels)
  get_property(folders GLOBAL PROPERTY KOVA_TEST_FOLDERS)
  get_property(labels GLOBAL PROPERTY KOVA_TEST_LABELS)
  set(all ${folders} ${labels})
  list(REMOVE_DUPLICATES all)
  _kova_write_label_file(${CMAKE_BINARY_DIR}/kova_test_labels.txt ${all})
  _kova_write_label_file(${CMAKE_BINARY_DIR}/kova_tsan_labels.txt ${KOVA_TSAN_LABELS})
endfunction()
