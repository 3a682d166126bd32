# Writes the file IN as a C header OUT defining HELP_TEXT, a string literal of its bytes.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
file(WRITE "${OUT}" "static const char HELP_TEXT[] = \"${escaped}\";\n")
