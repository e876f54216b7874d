# Turning definition files into API packages at build time; gen/README.md describes both calls.
#
# ostra_package(<definition>)
#   The package as a library gen_<package, "." as "_"> (gen_nalva_query for "nalva.query"),
#   linked whole into its users so that every type registers even when no code names it
#   (types are looked up by name when values are read). Its dependencies come from the
#   definition's "dependencies": each must be made before it, by ostra_package or, for the
#   runtime's own package, ostra_generate. A definition with "registerAs" is linked into the
#   library of the package it registers as, which must be made before it.
#
# ostra_generate(<out sources var> DEFINITION <file> [DEPENDS <definition>...])
#   Only the generated source, for a library that builds it itself. DEPENDS lists the
#   definitions of every package it refers to, dependencies of dependencies too.
#
# The output goes to <build>/gen/: one header per type (gen/tovan/fault/InvalidState.h for
# "tovan.fault.InvalidState"), the package header including them all (gen/tovan/Tovan.h) and
# the package source; a definition's "folder" takes the place of gen/<package path>
# (ostra/nalva/Nalva.h for the runtime's package). Files whose text stays the same keep their
# time stamp, so a new type rebuilds the files that include the package header, not those of
# the other types. The generator runs with -B: no bytecode of its modules lands in the source
# tree.
set(OSTRA_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/ostragen.py)
set(OSTRA_GENERATOR_MODULES
   ${CMAKE_CURRENT_LIST_DIR}/ostragen.py ${CMAKE_CURRENT_LIST_DIR}/ostragen_common.py
   ${CMAKE_CURRENT_LIST_DIR}/ostragen_header.py ${CMAKE_CURRENT_LIST_DIR}/ostragen_source.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(ostra_generate out_var)
   cmake_parse_arguments(ARG "" "DEFINITION" "DEPENDS" ${ARGN})
   # The files of a run depend on the types defined: a changed definition configures again.
   execute_process(
      COMMAND ${Python3_EXECUTABLE} -B ${OSTRA_GENERATOR} --outputs ${ARG_DEFINITION}
      OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE failed)
   if(failed)
      message(FATAL_ERROR "${errors}")
   endif()
   set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${ARG_DEFINITION} ${OSTRA_GENERATOR_MODULES})
   string(STRIP "${listed}" listed)
   string(REPLACE "\n" ";" listed "${listed}")
   list(TRANSFORM listed PREPEND ${CMAKE_BINARY_DIR}/)
   list(GET listed 1 source)

   file(READ ${ARG_DEFINITION} text)
   string(JSON package GET "${text}" package)
   set(dep_args)
   foreach(dep IN LISTS ARG_DEPENDS)
      list(APPEND dep_args --dep ${dep})
   endforeach()
   add_custom_command(
      OUTPUT ${listed}
      COMMAND ${Python3_EXECUTABLE} -B ${OSTRA_GENERATOR} ${ARG_DEFINITION} ${CMAKE_BINARY_DIR}
              ${dep_args}
      DEPENDS ${ARG_DEFINITION} ${ARG_DEPENDS} ${OSTRA_GENERATOR_MODULES}
      COMMENT "Generating package ${package}"
      VERBATIM)

   # What a package depending on this one generates against: its definition and those it read.
   get_property(known GLOBAL PROPERTY OSTRA_PACKAGE_${package}_DEFINITIONS SET)
   if(known)
      message(FATAL_ERROR "${ARG_DEFINITION}: the package ${package} is made twice")
   endif()
   set(definitions ${ARG_DEPENDS} ${ARG_DEFINITION})
   list(REMOVE_DUPLICATES definitions)
   set_property(GLOBAL PROPERTY OSTRA_PACKAGE_${package}_DEFINITIONS ${definitions})
   set(${out_var} ${source} PARENT_SCOPE)
endfunction()

function(ostra_package definition)
   file(READ ${definition} text)
   string(JSON package GET "${text}" package)
   string(JSON count ERROR_VARIABLE none LENGTH "${text}" dependencies)
   if(none)
      set(count 0)
   endif()
   set(definitions)
   set(links ostra)
   if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
         string(JSON dep GET "${text}" dependencies ${i})
         get_property(dep_definitions GLOBAL PROPERTY OSTRA_PACKAGE_${dep}_DEFINITIONS)
         if(NOT dep_definitions)
            message(FATAL_ERROR "${definition}: the dependency ${dep} is not made before it")
         endif()
         list(APPEND definitions ${dep_definitions})
         get_property(dep_target GLOBAL PROPERTY OSTRA_PACKAGE_${dep}_TARGET)
         list(APPEND links ${dep_target})
      endforeach()
   endif()
   list(REMOVE_DUPLICATES definitions)

   ostra_generate(sources DEFINITION ${definition} DEPENDS ${definitions})
   string(REPLACE "." "_" name "gen_${package}")
   kel_library(${name}_archive SOURCES ${sources} DEPS ${links})
   add_library(${name} INTERFACE)
   target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_archive>")
   set_property(GLOBAL PROPERTY OSTRA_PACKAGE_${package}_TARGET ${name})

   # A unit registered under another package comes with that package's library.
   string(JSON joined ERROR_VARIABLE none GET "${text}" registerAs)
   if(NOT none)
      get_property(joined_target GLOBAL PROPERTY OSTRA_PACKAGE_${joined}_TARGET)
      if(NOT joined_target)
         message(FATAL_ERROR "${definition}: registers as ${joined}, which is not made before it")
      endif()
      target_link_libraries(${joined_target} INTERFACE ${name})
   endif()
endfunction()
