# SPDX-License-Identifier: MIT
# Writes the man page of the tool with help2man, from the built tool's own help:
#   cmake -DTOOL=... -DHELP2MAN=... -DVERSION=... -DOUTPUT=... -P manpage.cmake
# Every command's help becomes a subsection of COMMANDS; the command list is read from the
# tool's help, so the page follows the tool's options without an edit here.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()
string(REGEX REPLACE ".*\nSubcommands:\n" "" list "${top}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z-]*" commands "${list}")

# Text set as it stands: backslashes escaped, hyphens as the minus signs options are typed
# with, lines that roff would read as requests guarded.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "[COMMANDS]\n")
foreach(entry ${commands})
  string(STRIP "${entry}" command)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed")
  endif()
  roff_literal(help "${help}")
  string(APPEND include ".SS \"corvel ${command}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND include [=[
[FILES]
.TP
.I dsplog.txt
every log line of the last compile or estimate, in the directory given with \fB\-C\fR
.TP
.I flowchart.db
the flowchart image of the last compile, in the same directory
.TP
.I <topology>.analysed.json
the analysed topology (compile's default output name)
[SEE ALSO]
.BR dot (1).
The file formats are described in docs/formats.md of the source tree, with JSON Schemas in
schemas/.
]=])
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/corvel.h2m" "${include}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--version-string=${VERSION}"
          "--name=compile step for multi-DSP audio devices" "--include=${dir}/corvel.h2m"
          "--output=${OUTPUT}" ${TOOL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
