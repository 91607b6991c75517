# Every console text stands in the table of src/config/texts.cpp: no other
# file of src/ converts a text it types itself.  Run as
#   cmake -DSOURCE_DIR=... -P tests/layout/texts.cmake
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
set(faults "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  if(name STREQUAL "src/config/texts.cpp")
    continue()
  endif()
  file(STRINGS ${file} typed REGEX "to_cp932\\(\"")
  foreach(line IN LISTS typed)
    string(STRIP "${line}" line)
    string(APPEND faults "  ${name}: ${line}\n")
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "console texts typed outside the table (give each a row in src/config/texts.h and .cpp):\n${faults}")
endif()
