# SPDX-License-Identifier: MIT
# cmake -DMANDOC=... -DPAGE=x.1 -DOUT=x.txt -P render-manpage.cmake
# Renders a manual page as plain text for Windows readers: the page's Windows examples (the
# register "windows" set), no overstrike, CR LF line ends.
file(READ ${PAGE} page)
file(WRITE ${OUT}.roff ".nr windows 1\n${page}")
execute_process(COMMAND ${MANDOC} -T ascii ${OUT}.roff OUTPUT_VARIABLE text RESULT_VARIABLE status)
file(REMOVE ${OUT}.roff)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc failed on ${PAGE}")
endif()
# mandoc shows bold as "c\bc" and underline as "_\bc": keep the character after each backspace.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
