# Runs PROGRAM with ARGUMENTS (a list) and checks that it refuses them as a
# usage error: status 2, and REASON on standard error.
#   cmake -DPROGRAM=... -DARGUMENTS="a;b" -DREASON=... -P expect_usage_error.cmake
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS}
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out
  TIMEOUT 15)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "status ${status}, not 2, for ${ARGUMENTS}\n${err}")
endif()
string(FIND "${err}" "${REASON}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no \"${REASON}\" on standard error for ${ARGUMENTS}:\n${err}")
endif()
