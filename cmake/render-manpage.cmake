# cmake -DMANDOC=... -DPAGE=x.1 -DOUT=x.txt -P render-manpage.cmake
# Renders a manual page as plain text for Windows readers: no overstrike, CR LF line ends.
execute_process(COMMAND ${MANDOC} -T ascii ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc failed on ${PAGE}")
endif()
# mandoc shows bold as "c\bc" and underline as "_\bc": keep the character after each backspace.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
