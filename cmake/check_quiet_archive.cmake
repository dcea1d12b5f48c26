# Run as `cmake -DNM=... -DARCHIVE=... -P check_quiet_archive.cmake` after
# libminiupnpc's output calls were renamed (platform/CMakeLists.txt): fails
# when the archive still calls a function that writes to a stream, as a new
# version of the library (or another C runtime's names for the same call)
# would, so that its text cannot slip back onto standard error unnoticed;
# and when it still calls the system's connect past ours.
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(writers "")
set(connects "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *U +" "" symbol "${line}")
  if(symbol MATCHES "nubrik_miniupnpc_")
    continue()
  endif()
  # printf, fprintf, vfprintf and their _chk, __mingw_ and __ms_ forms;
  # perror, puts, fputs, fwrite, putc, fputc, putchar.
  if(symbol MATCHES "(^|_)(mingw_|ms_)?v?f?printf(_chk)?$|perror$|(^|_)f?puts$|(^|_)fwrite$|(^|_)f?putc$|(^|_)putchar$")
    list(APPEND writers ${symbol})
  endif()
  # The system's connect itself, or Winsock's import pointer to it
  # (__imp_connect, __imp__connect@12 on i686).
  if(symbol MATCHES "^(__imp_)?_?connect(@[0-9]+)?$")
    list(APPEND connects ${symbol})
  endif()
endforeach()
list(REMOVE_DUPLICATES writers)
if(writers)
  message(FATAL_ERROR "${ARCHIVE} still writes to streams through: ${writers}; rename these "
                      "calls too (NUBRIK_MINIUPNPC_OUTPUT_CALLS in platform/CMakeLists.txt)")
endif()
# Its connections to the router must go through our connect, which binds them
# to the address a pinhole is asked for: a router in secure mode refuses the
# pinhole to any other source.
if(connects)
  list(REMOVE_DUPLICATES connects)
  message(FATAL_ERROR "${ARCHIVE} still connects through: ${connects}; rename it to ours "
                      "(NUBRIK_MINIUPNPC_OUTPUT_CALLS in platform/CMakeLists.txt)")
endif()
