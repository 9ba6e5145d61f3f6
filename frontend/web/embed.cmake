# Writes OUTPUT, a C++ file that defines each of the NAMES as a
# NUL-ended char array holding the bytes of the matching FILES: the page
# goes inside the executable, with no file to find at run time.
#   cmake -DOUTPUT=... -DNAMES="a;b" -DFILES="x;y" -P embed.cmake
set(text "// Made at build time from the page's files: do not edit.\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "extern const char ${name}[];\nconst char ${name}[] = {${bytes}'\\0'};\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
