# Fails the build when the math library of engine/base/fmath.h defines a global symbol
# without the kelvo_fmath_ prefix: such a symbol could clash with, or silently stand
# in for, the C library's own. Run as cmake -DNM=<nm> -DLIBRARY=<archive> -P this-file.
execute_process(COMMAND ${NM} --defined-only --extern-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]* [A-Za-z] [^\n]+" symbols "${listing}")
set(stray "")
foreach(line IN LISTS symbols)
  string(REGEX REPLACE "^[0-9a-fA-F]* [A-Za-z] " "" name "${line}")
  # Sanitizer and coverage instrumentation adds symbols of its own.
  if(NOT name MATCHES "^(kelvo_fmath_|_*(odr_asan|asan|sancov|ubsan)[._])")
    list(APPEND stray ${name})
  endif()
endforeach()
if(NOT symbols)
  message(FATAL_ERROR "${LIBRARY} defines no symbols")
endif()
if(stray)
  message(FATAL_ERROR "${LIBRARY} defines symbols without the kelvo_fmath_ prefix: ${stray}")
endif()
