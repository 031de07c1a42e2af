# The libraries stack without a cycle: every folder includes only from itself and the folders
# listed for it here. The core is at the bottom; the installer, the relay client and Codex's
# configuration stand on it (the installer downloads over the relay client's HTTP stack, and
# applying a key uses both). The drawing and the toolkit stand beside them and know none of them.
# The helper itself (app/) puts the subsystems behind the operations the screens ask for; the
# screens draw it with the toolkit. The window host knows only the toolkit: the program's entry,
# main_win.cpp, is the one file that puts everything together.
#   cmake -DSOURCE=<repository> -P tests/layers.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_core core)
set(allowed_relay core relay)
set(allowed_installer core relay installer)
set(allowed_codexconfig core relay installer codexconfig)
set(allowed_canvas core canvas)
set(allowed_uikit core canvas uikit)
set(allowed_app core relay installer codexconfig canvas uikit app)
set(allowed_screens core relay canvas uikit app screens)
set(allowed_winhost core canvas uikit winhost)
set(folders core relay installer codexconfig canvas uikit app screens winhost)
set(compositionRoot winhost/main_win.cpp)

set(faults "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp")
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel "${SOURCE}" "${src}")
    if(rel STREQUAL compositionRoot)
      continue()
    endif()
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST folders)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        string(APPEND faults "  ${rel}: ${folder}/ may not include ${target}/\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that go against the layers:\n${faults}")
endif()
message(STATUS "The layers hold")
