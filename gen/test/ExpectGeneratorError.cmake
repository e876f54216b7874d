# Runs the generator on a broken definition (against the definition DEP when given): it must
# fail and name the file and the type.
set(dep_args)
if(DEP)
   set(dep_args --dep ${DEP})
endif()
execute_process(COMMAND ${PYTHON} -B ${GENERATOR} ${DEFINITION} ${OUT} ${dep_args}
   RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
get_filename_component(file ${DEFINITION} NAME)
if(status EQUAL 0)
   message(FATAL_ERROR "the generator accepted ${file}")
endif()
string(FIND "${errors}" "${file}: ${EXPECT}" at)
if(at EQUAL -1)
   message(FATAL_ERROR "unexpected message: ${errors}")
endif()
