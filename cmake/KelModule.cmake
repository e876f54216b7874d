# Helpers that give every module library, program and test the same flags.

add_library(kel_warnings INTERFACE)
target_compile_options(kel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${KEL_WERROR}>:-Werror>)
# GCC 12 reports overlaps that cannot happen in std::string's inlined copies at -O2 and above.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
   target_compile_options(kel_warnings INTERFACE -Wno-restrict)
endif()

# What a target that reads asio links: every translation unit of it reads the build's reactor
# choice first, since asio fixes its reactor type when it is compiled (project headers that
# include asio refuse to compile without it). Link it PRIVATE so that it reaches only the
# target's own sources. A target that reads the choice from its precompiled header
# (KelPrecompiled.cmake) gets no forced include, which would come before that header.
add_library(kel_asio INTERFACE)
set(kel_reactor_choice_forced
   "SHELL:-include ${PROJECT_SOURCE_DIR}/pelion/system/AsioReactorChoice.h")
set(kel_reactor_choice_precompiled "$<BOOL:$<TARGET_PROPERTY:KEL_REACTOR_CHOICE_PRECOMPILED>>")
target_compile_options(kel_asio INTERFACE
   "$<$<NOT:${kel_reactor_choice_precompiled}>:${kel_reactor_choice_forced}>")
target_link_libraries(kel_asio INTERFACE Boost::headers Boost::system)

include(${CMAKE_CURRENT_LIST_DIR}/KelPrecompiled.cmake)

# With KEL_UNITY_BUILD the target's sources compile in batches, each batch one translation unit;
# a generated source, or one marked with kel_compile_alone, compiles alone.
function(kel_unity_batches name)
   if(NOT KEL_UNITY_BUILD)
      return()
   endif()
   set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
   # A batch includes the file's own types in anonymous namespaces as if from a header.
   target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
   foreach(source IN LISTS ARGN)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE generated)
      if(generated)
         set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
   endforeach()
endfunction()

# kel_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included from the source root ("lib/string/str.h"),
# compiled in batches with KEL_UNITY_BUILD.
function(kel_library name)
   cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
   add_library(${name} STATIC ${ARG_SOURCES})
   kel_unity_batches(${name} ${ARG_SOURCES})
   target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
   target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} kel_warnings)
   kel_pch_choose(${name} FALSE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
   # The base library's modules call each other in a cycle: let the linker scan it often enough.
   # Everything above it is layered without cycles (scripts/layers.txt).
   if(name MATCHES "^lib_")
      set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
   endif()
endfunction()

# kel_compile_alone(<source>...)
# Sources of a library in this folder that must not share a translation unit with others in a
# unity build (file-local names, macros or using-directives that another file repeats).
function(kel_compile_alone)
   set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The layer check, the header check and the API generator are Python programs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# kel_program(<name> SOURCES ... [DEPS ...])
function(kel_program name)
   cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
   add_executable(${name} ${ARG_SOURCES})
   target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
   target_link_libraries(${name} PRIVATE ${ARG_DEPS} kel_warnings)
endfunction()

# kel_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest program registered with CTest, one CTest test per test case, labelled with the
# program's name (ctest -L <name> runs one program's tests). It links the shared test helpers
# (testsupport/): those of the base library's and the tools' tests leave out the part that needs
# the core.
function(kel_test name)
   cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
   add_executable(${name} ${ARG_SOURCES})
   target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
   file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
   if(folder MATCHES "^(lib|tools)(/|$)")
      set(support kel_test_support_base)
   else()
      set(support kel_test_support)
   endif()
   target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${support} GTest::gtest GTest::gmock
      GTest::gtest_main kel_warnings)
   kel_unity_batches(${name} ${ARG_SOURCES})
   kel_pch_choose(${name} TRUE ${ARG_DEPS})
   gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()

# kel_benchmark(<name> SOURCES ... [DEPS ...])
function(kel_benchmark name)
   cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
   add_executable(${name} ${ARG_SOURCES})
   target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
   target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main kel_warnings)
endfunction()
