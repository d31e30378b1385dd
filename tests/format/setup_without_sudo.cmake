# scripts/setup run by a user who is not root, on a machine without sudo,
# with packages missing: it stops before installing anything, with a nonzero
# exit code and the command to run as root instead. The tools it calls are
# stand-ins in a folder of their own, the only one on PATH.
set(temporary /tmp)
if(DEFINED ENV{TMPDIR})
  set(temporary $ENV{TMPDIR})
endif()
string(RANDOM LENGTH 12 suffix)
set(tools ${temporary}/quarn-setup-without-sudo-${suffix})
file(MAKE_DIRECTORY ${tools})
file(WRITE ${tools}/id "#!${BASH}\necho 1000\n")
# Nothing is installed.
file(WRITE ${tools}/dpkg-query "#!${BASH}\nexit 1\n")
file(CHMOD ${tools}/id ${tools}/dpkg-query PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CREATE_LINK ${GREP} ${tools}/grep SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${tools} ${BASH} ${SOURCE_DIR}/scripts/setup
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${tools})
string(REGEX REPLACE "[ \n]+" " " said "${err}")
if(rc EQUAL 0 OR rc EQUAL 127 OR NOT said MATCHES "no sudo. As root, run apt-get update && apt-get install -y cmake ninja-build"
   OR out MATCHES "installing")
  message(FATAL_ERROR "scripts/setup without root or sudo did not say what to do (${rc}):\n${out}\n${err}")
endif()
