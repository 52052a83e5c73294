# SPDX-License-Identifier: MIT
# The build date of the log, in the layout of __DATE__ and __TIME__ ("Dec  4 2026",
# "09:05:00"). Taken from SOURCE_DATE_EPOCH when it is set, so that builds are reproducible;
# English month names whatever the locale.
string(TIMESTAMP _corvel_month "%m" UTC)
string(TIMESTAMP _corvel_day "%d" UTC)
string(TIMESTAMP _corvel_year "%Y" UTC)
string(TIMESTAMP CORVEL_BUILD_TIME "%H:%M:%S" UTC)
math(EXPR _corvel_month "${_corvel_month} - 1")
set(_corvel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _corvel_months ${_corvel_month} _corvel_month)
string(REGEX REPLACE "^0" " " _corvel_day "${_corvel_day}")
set(CORVEL_BUILD_DATE "${_corvel_month} ${_corvel_day} ${_corvel_year}")
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/api/corvel.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVEL_BUILD_DATE=\"${CORVEL_BUILD_DATE}\";CORVEL_BUILD_TIME=\"${CORVEL_BUILD_TIME}\"")
