# Dependencies come from the machine, never from the repository: Debian's packages on Linux
# (scripts/test installs them), vcpkg's on Windows (vcpkg.json).

# GoogleTest: built from the source Debian installs, with whichever compiler this build uses.
set(VELTRANIA_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
if(EXISTS "${VELTRANIA_GTEST_SOURCE}/CMakeLists.txt")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VELTRANIA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest CONFIG REQUIRED)
endif()

# nlohmann-json is header-only. A cross build must not see all of /usr/include (glibc's headers
# would shadow MinGW's), so it gets a folder holding only the nlohmann headers.
if(CMAKE_CROSSCOMPILING)
  find_path(VELTRANIA_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(json_include ${CMAKE_BINARY_DIR}/_deps/nlohmann-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${VELTRANIA_NLOHMANN_DIR}/nlohmann ${json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${json_include})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.10 CONFIG REQUIRED)
endif()

# toml11 reads back the config.toml we are about to write; it is header-only. (toml++ 3.3.0, the
# version Debian 12 packages, runs into undefined behaviour on some valid files.) Linux builds
# give it a folder of its own, as with nlohmann: a cross build must not see all of /usr/include,
# and a native one must not get /usr/include as a system folder of its own.
if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_package(toml11 CONFIG REQUIRED)
else()
  find_path(VELTRANIA_TOML11_DIR toml/parser.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(toml_include ${CMAKE_BINARY_DIR}/_deps/toml11-include)
  file(MAKE_DIRECTORY ${toml_include})
  file(CREATE_LINK ${VELTRANIA_TOML11_DIR}/toml.hpp ${toml_include}/toml.hpp SYMBOLIC)
  file(CREATE_LINK ${VELTRANIA_TOML11_DIR}/toml ${toml_include}/toml SYMBOLIC)
  add_library(toml11 INTERFACE)
  target_include_directories(toml11 SYSTEM INTERFACE ${toml_include})
  add_library(toml11::toml11 ALIAS toml11)
endif()
