# ostra_generate(<out sources var> DEFINITION <file> [DEPENDS <definition>...])
# Runs the generator on one definition file at build time; the header and source go to
# <build>/gen/<package path>/. DEPENDS lists the definitions of the packages it refers to.
set(OSTRA_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/ostragen.py)
set(OSTRA_GENERATOR_MODULES
   ${CMAKE_CURRENT_LIST_DIR}/ostragen.py ${CMAKE_CURRENT_LIST_DIR}/ostragen_common.py
   ${CMAKE_CURRENT_LIST_DIR}/ostragen_header.py ${CMAKE_CURRENT_LIST_DIR}/ostragen_source.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(ostra_generate out_var)
   cmake_parse_arguments(ARG "" "DEFINITION" "DEPENDS" ${ARGN})
   file(READ ${ARG_DEFINITION} text)
   string(JSON package GET "${text}" package)
   string(REPLACE "." "/" package_path ${package})
   string(REGEX REPLACE ".*\\." "" last ${package})
   string(SUBSTRING ${last} 0 1 first)
   string(TOUPPER ${first} first)
   string(SUBSTRING ${last} 1 -1 rest)
   set(base ${CMAKE_BINARY_DIR}/gen/${package_path}/${first}${rest})
   set(dep_args)
   foreach(dep IN LISTS ARG_DEPENDS)
      list(APPEND dep_args --dep ${dep})
   endforeach()
   add_custom_command(
      OUTPUT ${base}.h ${base}.cpp
      COMMAND ${Python3_EXECUTABLE} ${OSTRA_GENERATOR} ${ARG_DEFINITION} ${CMAKE_BINARY_DIR}
              ${dep_args}
      DEPENDS ${ARG_DEFINITION} ${ARG_DEPENDS} ${OSTRA_GENERATOR_MODULES}
      COMMENT "Generating package ${package}"
      VERBATIM)
   set(${out_var} ${base}.cpp PARENT_SCOPE)
endfunction()
