# Builds the English texts of the windows (cmake -P), and refuses to when a
# text of the windows has no finished English translation: a new or changed
# tr() text must be translated in vserlnk-tool_en.ts before the build passes.
#
#   -DLUPDATE=... -DLRELEASE=...  Qt's translation tools
#   -DTS=...                      the translations as committed
#   -DSOURCES=...                 the windows' sources, scanned for texts
#   -DINCLUDE=...                 where their headers are found from
#   -DSCAN=...                    a scratch copy of TS, brought up to date with SOURCES
#   -DQM=...                      the compiled translations
cmake_minimum_required(VERSION 3.22)

configure_file("${TS}" "${SCAN}" COPYONLY)
execute_process(
  COMMAND "${LUPDATE}" -silent -no-obsolete -locations none -I "${INCLUDE}" "${SOURCES}"
          -ts "${SCAN}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed on ${SOURCES}:\n${output}")
endif()

file(READ "${SCAN}" scanned)
string(REGEX MATCHALL
  "<source>[^<]*</source>[ \t\r\n]*(<comment>[^<]*</comment>[ \t\r\n]*)?<translation( type=\"unfinished\"[^>]*>[^<]*</translation>|>[ \t\r\n]*</translation>|/>)"
  untranslated "${scanned}")
if(untranslated)
  set(list "")
  foreach(entry IN LISTS untranslated)
    string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" text "${entry}")
    string(APPEND list "  ${text}\n")
  endforeach()
  get_filename_component(name "${TS}" NAME)
  message(FATAL_ERROR
    "These texts of the windows have no finished English translation in ${name}:\n${list}"
    "Bring the file up to date with\n"
    "  lupdate -no-obsolete -locations none -I ${INCLUDE} ${SOURCES} -ts ${TS}\n"
    "and translate them there.")
endif()

execute_process(COMMAND "${LRELEASE}" -silent "${TS}" -qm "${QM}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lrelease failed on ${TS}:\n${output}")
endif()
