# The program's own build time: no clock is set before it. The sources'
# own date, so that the same sources build the same program: the package
# tools' SOURCE_DATE_EPOCH, else the last commit's, else this file's.
# Sets QUORIX_BUILD_TIME (seconds since 1970). Also a script of its own, for
# its test: cmake -DQUORIX_SOURCE_DIR=... -P build_time.cmake prints it.
if(NOT DEFINED QUORIX_SOURCE_DIR)
  set(QUORIX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # Set but empty, or not a number, it would compile a date of 1970 and
  # quietly let any time through.
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is set but is not a whole number of seconds since 1970: "
                        "\"$ENV{SOURCE_DATE_EPOCH}\". Unset it, or set it to the sources' date "
                        "(git log -1 --format=%ct).")
  endif()
  set(QUORIX_BUILD_TIME "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${QUORIX_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE QUORIX_BUILD_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR NOT QUORIX_BUILD_TIME MATCHES "^[0-9]+$")
    file(TIMESTAMP ${CMAKE_CURRENT_LIST_FILE} QUORIX_BUILD_TIME "%s" UTC)
  endif()
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  message(STATUS "QUORIX_BUILD_TIME=${QUORIX_BUILD_TIME}")
endif()
