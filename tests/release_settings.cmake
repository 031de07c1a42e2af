# Runs the release check on one pair of settings; the mirrors come separated by "|", since ";"
# would not survive a test's command line.
#   cmake -DORIGIN=... -DMIRRORS=a|b -P tests/release_settings.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ReleaseSettings.cmake)
string(REPLACE "|" ";" mirrors "${MIRRORS}")
veltrania_check_release_settings("${ORIGIN}" "${mirrors}")
