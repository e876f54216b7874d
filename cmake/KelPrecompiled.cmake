# Precompiled headers for what many translation units read whole: GoogleTest in every test, and
# the reactor choice (with asio's scheduler behind it) in every file of a target that links
# kel_asio. Each is compiled once per build folder by a maker library and reused by the targets
# compiled with the same flags; kel_library and kel_test pick theirs (kel_pch_choose).
#
# A reused header must be compiled as its users are: libraries are position-independent code,
# tests position-independent executables, and gcc refuses a header made with other flags
# (-Winvalid-pch, an error under KEL_WERROR) rather than compiling without it.

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kel_pch_maker.cpp
   CONTENT "// Compiles nothing: the target exists to make its precompiled header.\n")

# kel_pch_maker(<name> <headers...> [FOR_EXECUTABLES] [LIBS ...])
function(kel_pch_maker name)
   cmake_parse_arguments(ARG "FOR_EXECUTABLES" "" "HEADERS;LIBS" ${ARGN})
   add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/kel_pch_maker.cpp)
   target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
   target_link_libraries(${name} PRIVATE ${ARG_LIBS} kel_warnings)
   if(ARG_FOR_EXECUTABLES)
      set_property(TARGET ${name} PROPERTY POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${name} PRIVATE -fPIE)
   endif()
   target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Named from the include path, not by its absolute path: the generated header that includes it
# is then the same text in every clone, and so are the compiler cache's keys of its users.
set(kel_reactor_choice <pelion/system/AsioReactorChoice.h>)
kel_pch_maker(kel_pch_asio HEADERS ${kel_reactor_choice} LIBS Boost::headers Boost::system)
kel_pch_maker(kel_pch_test FOR_EXECUTABLES HEADERS <gtest/gtest.h> <gmock/gmock.h>
   LIBS GTest::gtest GTest::gmock)
# The reactor choice first: it must come before any asio header.
kel_pch_maker(kel_pch_test_asio FOR_EXECUTABLES
   HEADERS ${kel_reactor_choice} <gtest/gtest.h> <gmock/gmock.h>
   LIBS Boost::headers Boost::system GTest::gtest GTest::gmock)

# kel_pch_choose(<target> <is test> <deps...>)
# A target whose deps name kel_asio reads the reactor choice from its header instead of the
# forced include (kel_asio leaves that out for it).
function(kel_pch_choose target test)
   set(asio FALSE)
   if(kel_asio IN_LIST ARGN)
      set(asio TRUE)
   endif()
   if(test AND asio)
      set(maker kel_pch_test_asio)
   elseif(test)
      set(maker kel_pch_test)
   elseif(asio)
      set(maker kel_pch_asio)
   else()
      return()
   endif()
   target_precompile_headers(${target} REUSE_FROM ${maker})
   # Read from a precompiled GoogleTest, std::string's inlined copies lose gcc 12's leniency for
   # system headers, and it reports the impossible bounds that -Wno-restrict hides elsewhere.
   if(test AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
         -Wno-stringop-overread)
   endif()
   if(asio)
      set_property(TARGET ${target} PROPERTY KEL_REACTOR_CHOICE_PRECOMPILED ON)
   endif()
endfunction()
