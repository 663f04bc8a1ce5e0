# Tests of the real window and WebKit view; they need an X display (the
# binary starts Xvfb through scripts/with-display when there is none).
if(KAIDOKU_GUI)
  pkg_check_modules(KAIDOKU_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(window_test
    window_fixture.cc
    window_form_test.cc
    window_browser_test.cc
    hostile_window_test.cc
    window_keys_test.cc
    window_auto_test.cc
  )
  target_compile_definitions(window_test PRIVATE
    KAIDOKU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAIDOKU_PATH="$<TARGET_FILE:kaidoku>")
  add_dependencies(window_test kaidoku)
  target_link_libraries(window_test PRIVATE
    kaidoku_app kaidoku_test_support PkgConfig::KAIDOKU_TEST_GTK GTest::gtest)
  add_test(NAME window_test COMMAND window_test)
  # Settings go to a directory of the build's own, never the user's.
  set_tests_properties(window_test PROPERTIES LABELS window TIMEOUT 600
    ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config")
endif()

# Pages saved by kaidoku-repair --text, shown in the real WebKit view.
if(KAIDOKU_GUI)
  add_executable(saved_page_window_test
    window_fixture.cc
    cli_runner.cc
    saved_page_window_test.cc
  )
  target_compile_definitions(saved_page_window_test PRIVATE
    KAIDOKU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAIDOKU_REPAIR_PATH="$<TARGET_FILE:kaidoku-repair>")
  target_link_libraries(saved_page_window_test PRIVATE
    kaidoku_app kaidoku_test_support PkgConfig::KAIDOKU_TEST_GTK GTest::gtest)
  add_dependencies(saved_page_window_test kaidoku-repair)
  add_test(NAME saved_page_window_test COMMAND saved_page_window_test)
  set_tests_properties(saved_page_window_test PROPERTIES LABELS window TIMEOUT 300)
endif()

# The window as a screen reader sees it, over AT-SPI on a session bus of its
# own: the controls' names and the page's text.
if(KAIDOKU_GUI)
  add_test(NAME accessibility_window_test
    COMMAND dbus-run-session -- ${PROJECT_SOURCE_DIR}/scripts/with-display
      /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/accessibility_check.py
      $<TARGET_FILE:kaidoku> file://${CMAKE_CURRENT_SOURCE_DIR}/pages/accessible.html
      読み上げソフトにも届きます)
  set_tests_properties(accessibility_window_test PROPERTIES
    LABELS window TIMEOUT 120 SKIP_RETURN_CODE 77
    ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config")
endif()
