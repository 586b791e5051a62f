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

# kova_test(COMPONENT SOURCES ... [LIBS ...] [PROPERTIES ...]): the GoogleTest
# binary of one component, discovered into CTest and labelled with the
# component name; PROPERTIES are further CTest properties of its tests.
function(kova_test component)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  set(target test_${component})
  add_executable(${target} ${K_SOURCES})
  target_link_libraries(${target} PRIVATE ${K_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    # The discovered tests' properties are a flat list: a value holding a
    # ';' would split into two words, so each property carries one entry.
    PROPERTIES LABELS ${component}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "KOVA_TEST_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
               ${K_PROPERTIES})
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
