# SPDX-License-Identifier: MIT
# The tool's man page (written by help2man from the built tool's help at build time) and its
# bash completion, installed beside the tool. Not when cross-compiling: the built tool cannot
# run here to give its help.
if(NOT TARGET corvel_tool OR CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/tools/corvel/completion/corvel.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvel)

find_program(CORVEL_HELP2MAN help2man)
if(CORVEL_HELP2MAN)
  set(_corvel_man ${PROJECT_BINARY_DIR}/man/corvel.1)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${_corvel_man}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvel_tool> -DHELP2MAN=${CORVEL_HELP2MAN}
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${_corvel_man}
            -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS corvel_tool corvel ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Writing the corvel man page")
  add_custom_target(corvel_man ALL DEPENDS ${_corvel_man})
  install(FILES ${_corvel_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man page (Debian: help2man)")
endif()

if(CORVEL_TESTS)
  set(_corvel_install_python 1)
  if(CORVEL_SANITIZE OR CORVEL_TSAN)
    set(_corvel_install_python 0) # a sanitized library does not load into a plain Python
  endif()
  add_test(NAME corvel_install_extras
    COMMAND ${CORVEL_BASH} ${PROJECT_SOURCE_DIR}/tools/corvel/tests/install_extras_test.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/examples "${CORVEL_PYTHON_INSTALL_DIR}"
            ${_corvel_install_python})
  set_tests_properties(corvel_install_extras PROPERTIES TIMEOUT 300)
endif()
