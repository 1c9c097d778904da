# Windows test programs run under Wine (the build's CMAKE_CROSSCOMPILING_EMULATOR,
# cmake/wine-run.in), each build tree in a Wine prefix of its own.
#
# The 64-bit programs go to Wine's 64-bit loader directly: the `wine` command
# goes through the 32-bit loader whenever Debian's wine32 is installed, and
# that loader cannot start where the kernel cannot run 32-bit programs.
# The 32-bit programs need that loader. Whether this machine can run 32-bit
# programs is found out here by running one (scripts/can-run-32bit); where it
# cannot, VORMEL_WINE_SKIP holds the reason and the tests that need Wine are
# registered as skipped with it (tests/CMakeLists.txt).
set(VORMEL_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(VORMEL_WINE_SKIP "")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(VORMEL_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  find_program(VORMEL_WINE_LOADER NAMES wine64)
  set(wine_package wine64)
else()
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/can-run-32bit
    RESULT_VARIABLE can_run_32bit OUTPUT_VARIABLE reason OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT can_run_32bit EQUAL 0)
    set(VORMEL_WINE_SKIP "32-bit Windows programs cannot run under Wine on this machine: ${reason}")
    message(STATUS "Skipping the Wine tests: ${VORMEL_WINE_SKIP}")
  endif()
  find_program(VORMEL_WINE_LOADER NAMES wine PATHS /usr/lib/wine /usr/lib32/wine NO_DEFAULT_PATH)
  find_program(VORMEL_WINE_LOADER NAMES wine)
  set(wine_package wine32:i386)
endif()
if(NOT VORMEL_WINE_LOADER AND NOT VORMEL_WINE_SKIP)
  message(WARNING "Wine's loader for these programs was not found (Debian package ${wine_package}): "
                  "the Windows tests will fail")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
