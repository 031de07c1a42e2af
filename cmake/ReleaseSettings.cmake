# A release build talks to the real service over the internet: its relay origin and every mirror
# must be https, or the app token, the API keys and the package itself would travel readable and
# changeable. The defaults point at the local simulator over plain http, so a release that keeps
# them is refused here rather than shipped.
function(veltrania_check_release_settings origin mirrors)
  set(faults "")
  # The values are written into the program as C++ string literals: a backslash or a quote there
  # would make them say something other than what was checked here (\x3b is a ';').
  foreach(value IN ITEMS "${origin}" "${mirrors}")
    if(value MATCHES "[\\\"\t\r\n]")
      string(APPEND faults "  backslashes, quotes and line breaks are not allowed: \"${value}\"\n")
    endif()
  endforeach()
  if(NOT origin MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/?#]+$")
    string(APPEND faults "  VELTRANIA_RELAY_ORIGIN is not an https origin (https://host, no path): \"${origin}\"\n")
  endif()
  set(count 0)
  foreach(mirror IN LISTS mirrors)
    string(STRIP "${mirror}" mirror)
    if(mirror STREQUAL "")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    if(NOT mirror MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/?#]+/")
      string(APPEND faults "  a mirror is not an https URL of a file: \"${mirror}\"\n")
    endif()
  endforeach()
  if(count EQUAL 0)
    string(APPEND faults "  VELTRANIA_MIRRORS names no mirror\n")
  endif()
  if(faults)
    message(FATAL_ERROR "A release build (VELTRANIA_RELEASE) needs https settings:\n${faults}")
  endif()
endfunction()
