# SPDX-License-Identifier: MIT
# Read by cpack for each package it makes. Every file of a package carries one time:
# SOURCE_DATE_EPOCH when the caller set it, else the date of the last commit of the sources,
# else (sources without their history) the date of the changelog's latest entry. cpack
# takes the time from SOURCE_DATE_EPOCH in its own environment.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  find_program(MAILTIDY_GIT git)
  if(MAILTIDY_GIT AND EXISTS "${CPACK_MAILTIDY_SOURCE_DIR}/.git")
    execute_process(COMMAND ${MAILTIDY_GIT} -C "${CPACK_MAILTIDY_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_MAILTIDY_SOURCE_DIR}/packaging/debian/changelog.in" trailer
      REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*  ([A-Z][a-z][a-z], .*)$" "\\1" when "${trailer}")
    execute_process(COMMAND date -u -d "${when}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package files: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
# A .zip holds DOS times, which are local times: they are written as UTC times, so that the
# time zone of the build machine does not reach the package.
set(ENV{TZ} "UTC")
