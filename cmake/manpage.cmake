# Writes a manual page (roff, gzip -9n) from a program's own help texts, so that the page says what the
# program says: cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=... [-DCOMMANDS="a;b"]
# [-DSEE_ALSO=...] -DOUTPUT=... -P manpage.cmake
foreach(var PROGRAM NAME SUMMARY VERSION OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "manpage.cmake: ${var} is not set")
    endif()
endforeach()

# The help of `args`, in English whatever the building user's locale.
function(help_text out)
    execute_process(COMMAND env LC_ALL=C.UTF-8 LANG=C.UTF-8 ${PROGRAM} ${ARGN} --help
        OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${status})")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text shown as it is: roff's escape character doubled, minus signs marked, lines that roff would take
# for requests protected.
function(roff_block out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    set(text "\n${text}")
    string(REPLACE "\n." "\n\\&." text "${text}")
    string(REPLACE "\n'" "\n\\&'" text "${text}")
    set(${out} ".nf${text}\n.fi\n" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
string(REPLACE "-" "\\-" name_roff "${NAME}")
string(REPLACE "-" "\\-" summary_roff "${SUMMARY}")
set(page ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${name_roff} \\- ${summary_roff}\n")
help_text(main)
roff_block(block "${main}")
string(APPEND page ".SH DESCRIPTION\n${block}")
if(COMMANDS)
    string(APPEND page ".SH COMMANDS\n")
    foreach(command IN LISTS COMMANDS)
        help_text(text ${command})
        roff_block(block "${text}")
        string(APPEND page ".SS ${name_roff} ${command}\n${block}")
    endforeach()
endif()
if(SEE_ALSO)
    string(REPLACE "-" "\\-" see_roff "${SEE_ALSO}")
    string(APPEND page ".SH SEE ALSO\n${see_roff}\n")
endif()

get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${plain} failed")
endif()
