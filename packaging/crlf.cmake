# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: copies a text file with CR LF
# line ends, whatever line ends it had.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
