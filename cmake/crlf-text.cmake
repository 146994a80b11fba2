# SPDX-License-Identifier: MIT
# cmake -DIN=file -DOUT=file.txt -P crlf-text.cmake
# Copies a text with CR LF line ends, for readers on Windows.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
