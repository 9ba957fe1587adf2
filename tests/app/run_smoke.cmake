# Runs the app's built-in smoke check in a fresh, empty home and config
# folder, and passes only on exit status 0 with the pass line.
set(home "${WORK_DIR}/smoke-home")
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}/.config")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${home}" "XDG_CONFIG_HOME=${home}/.config"
          QT_QPA_PLATFORM=offscreen "${APP}" --tamsel-smoke-global-search-navigation
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 120)
file(REMOVE_RECURSE "${home}")
if(NOT status STREQUAL "0" OR NOT out MATCHES "TAMSEL_SMOKE_PASS global-search-navigation\n")
  message(FATAL_ERROR "smoke check failed (status ${status})\nstdout: ${out}\nstderr: ${err}")
endif()
