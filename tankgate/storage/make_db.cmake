# Builds the delivered database file from the schema script with the sqlite3 shell.
find_program(SQLITE3_SHELL sqlite3 REQUIRED)
file(REMOVE ${DB} ${DB}-wal ${DB}-shm ${DB}-journal)
execute_process(COMMAND ${SQLITE3_SHELL} ${DB}.tmp
                INPUT_FILE ${SCHEMA} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err)
  file(REMOVE ${DB}.tmp)
  message(FATAL_ERROR "schema failed: ${err}")
endif()
file(RENAME ${DB}.tmp ${DB})
