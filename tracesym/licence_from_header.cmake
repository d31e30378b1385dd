# Writes the licence of libbacktrace, which its sources carry as the opening
# comment of each file, from HEADER to OUTPUT.
file(READ ${HEADER} text)
string(REGEX MATCH "^/\\*[^\n]*\n(.*POSSIBILITY OF SUCH DAMAGE\\.)" comment "${text}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "no licence comment at the top of ${HEADER}")
endif()
file(WRITE ${OUTPUT} "libbacktrace, from the GCC sources (Debian's gcc-12-source package)\n\n${CMAKE_MATCH_1}\n")
