# The libraries stack without a cycle: every folder includes only from itself and the folders
# listed for it here. The core is at the bottom; the installer, the relay client and Codex's
# configuration stand on it (the installer downloads over the relay client's HTTP stack, and
# applying a key uses both); the drawing, the toolkit, the screens and the window host come above.
#   cmake -DSOURCE=<repository> -P tests/layers.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_core core)
set(allowed_relay core relay)
set(allowed_installer core relay installer)
set(allowed_codexconfig core relay installer codexconfig)
set(allowed_canvas core canvas)
set(allowed_uikit core relay canvas uikit)
set(allowed_screens core relay installer codexconfig canvas uikit screens)
set(allowed_winhost core relay installer codexconfig canvas uikit screens winhost)
set(folders core relay installer codexconfig canvas uikit screens winhost)

set(faults "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp")
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST folders)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH rel "${SOURCE}" "${src}")
        string(APPEND faults "  ${rel}: ${folder}/ may not include ${target}/\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that go against the layers:\n${faults}")
endif()
message(STATUS "The layers hold")
