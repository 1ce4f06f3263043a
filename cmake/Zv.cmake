# Shared build settings: compiler cache, warnings, sanitizers, module helper.

find_program(ZV_CCACHE ccache)
if(ZV_CCACHE)
  # BASEDIR makes cached objects reusable from a clone in another folder;
  # NOHASHDIR keeps the working directory out of the hash despite -g.
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true ${ZV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

if(ZV_SANITIZE)
  set(ZV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZV_SAN_FLAGS})
  add_link_options(${ZV_SAN_FLAGS})
  # Position-dependent programs: a sanitized position-independent one spends
  # about half its start-up relocating, and the tests start many processes.
  add_link_options(-no-pie)
endif()

# The libFuzzer build instruments every library for the fuzzer and the
# sanitizers; only the fuzz targets link the fuzzer's own main.
if(Z_FUZZ)
  set(ZV_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${ZV_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors in our own code.
set(ZV_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# zv_module(<name> [DEPS lib...] [LIBS lib...])
# One static library from every .cpp in the calling folder and its subfolders; the include root
# is the repository root so headers are named "global/x.h", "dpd/y.h".
function(zv_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;INCLUDES" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_include_directories(${name} SYSTEM PUBLIC ${M_INCLUDES})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
  else()
    # Nothing built here yet: an interface target keeps the layering visible.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# The shared sample files beside the repository (one level further up from a
# worktree under wt/).
set(ZV_CORPUS_DIR ${PROJECT_SOURCE_DIR}/../shared/corpus)
if(NOT EXISTS ${ZV_CORPUS_DIR} AND EXISTS ${PROJECT_SOURCE_DIR}/../../shared/corpus)
  set(ZV_CORPUS_DIR ${PROJECT_SOURCE_DIR}/../../shared/corpus)
endif()

# zv_test(<name> LIBS lib...): one GoogleTest executable from every .cpp below the
# calling folder, registered with CTest.
function(zv_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZV_CORPUS_DIR="${ZV_CORPUS_DIR}"
    ZV_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  # One CTest test per suite, listed when CTest runs (see ZvSuites.cmake).
  string(REGEX REPLACE "_tests$" "" _prefix ${name})
  set(_env "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0")
  set(_inc ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${_inc} CONTENT
    "include(\"${PROJECT_SOURCE_DIR}/cmake/ZvSuites.cmake\")\nzv_add_suites(\"${_prefix}\" \"$<TARGET_FILE:${name}>\" \"${_env}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_inc})
endfunction()
