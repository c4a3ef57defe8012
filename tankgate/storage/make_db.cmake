# Builds the delivered database file from the schema script and its additions with the sqlite3 shell.
find_program(SQLITE3_SHELL sqlite3 REQUIRED)
file(REMOVE ${DB} ${DB}-wal ${DB}-shm ${DB}-journal)
foreach(script ${SCHEMA} ${STEPS})
  execute_process(COMMAND ${SQLITE3_SHELL} ${DB}.tmp
                  INPUT_FILE ${script} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err)
    file(REMOVE ${DB}.tmp)
    message(FATAL_ERROR "${script} failed: ${err}")
  endif()
endforeach()
# The identity is the site's own, made at its first start.
execute_process(COMMAND ${SQLITE3_SHELL} ${DB}.tmp "DELETE FROM db_identity;"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err)
  file(REMOVE ${DB}.tmp)
  message(FATAL_ERROR "clearing the identity failed: ${err}")
endif()
file(RENAME ${DB}.tmp ${DB})
