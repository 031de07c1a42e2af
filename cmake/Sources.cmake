# Every subsystem lists all of its sources once. Files ending in _win.cpp hold the calls into
# Windows and are built only for Windows; files ending in _posix.cpp are their stand-ins for the
# native Linux build. Keeping one list stops the two builds from drifting apart.
function(veltrania_platform_sources out)
  set(picked)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_win\\.cpp$")
      if(WIN32)
        list(APPEND picked ${src})
      endif()
    elseif(src MATCHES "_posix\\.cpp$")
      if(NOT WIN32)
        list(APPEND picked ${src})
      endif()
    else()
      list(APPEND picked ${src})
    endif()
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

function(veltrania_library name)
  veltrania_platform_sources(srcs ${ARGN})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  veltrania_warnings(${name})
endfunction()

function(veltrania_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  endif()
endfunction()

# One gtest binary per subsystem. Natively each test case is its own ctest entry; under Wine the
# whole binary is one entry, because every start of a Windows program costs a Wine process.
# TIMEOUT: seconds a native test case of this binary may take, where the presets' default is too
# short for it on a loaded machine.
function(veltrania_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  veltrania_platform_sources(srcs ${T_SOURCES})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest)
  veltrania_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${T_FIXTURES}" LABELS "wine;${T_LABELS}"
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;VELTRANIA_SIM_ORIGIN_FILE=${CMAKE_BINARY_DIR}/relaysim/origin")
    # Every test program resets the one simulator to its own needs: they take turns.
    if("relaysim" IN_LIST T_FIXTURES)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK relaysim)
    endif()
  else()
    include(GoogleTest)
    set(timeout)
    if(T_TIMEOUT)
      set(timeout TIMEOUT ${T_TIMEOUT})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${timeout} LABELS "${T_LABELS}")
  endif()
endfunction()
