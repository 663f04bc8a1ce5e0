# The desktop file, metainfo, manual pages and a package of this build through
# desktop-file-validate, appstreamcli, man and lintian; skipped (exit 77) when
# they are not installed.
add_test(NAME package_check
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_check
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(package_check PROPERTIES
  LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300)
