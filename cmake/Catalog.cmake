# The message catalogue zorva.cat, built from messages/zorva.msg with gencat.
find_program(GENCAT gencat REQUIRED)
set(ZV_CATALOG ${PROJECT_BINARY_DIR}/zorva.cat)
add_custom_command(
  OUTPUT ${ZV_CATALOG}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${ZV_CATALOG}
  COMMAND ${GENCAT} ${ZV_CATALOG} ${PROJECT_SOURCE_DIR}/messages/zorva.msg
  DEPENDS ${PROJECT_SOURCE_DIR}/messages/zorva.msg
  COMMENT "Building message catalogue zorva.cat")
add_custom_target(zorva_catalog ALL DEPENDS ${ZV_CATALOG})
