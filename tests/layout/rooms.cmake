# The house reads top to bottom: a file in src/ROOM/ includes headers only
# from its own room and the rooms below it.  Run as
#   cmake -DSOURCE_DIR=... -P tests/layout/rooms.cmake
# Rooms from the bottom up:
set(rooms platform ports config serial kinds link list outbox fetch run)

set(faults "")
foreach(room IN LISTS rooms)
  list(FIND rooms ${room} room_rank)
  file(GLOB_RECURSE files ${SOURCE_DIR}/src/${room}/*.cpp ${SOURCE_DIR}/src/${room}/*.h)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used ${line})
      list(FIND rooms ${used} used_rank)
      if(used_rank GREATER room_rank)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(APPEND faults "  ${name}: ${line} (${used} is above ${room})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "includes that run up the house:\n${faults}")
endif()
