# The window layer: the only code that includes GTK and WebKitGTK headers.
pkg_check_modules(KAIDOKU_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

add_library(kaidoku_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui/application.cc
  ${CMAKE_CURRENT_LIST_DIR}/gui/controls.cc
  ${CMAKE_CURRENT_LIST_DIR}/gui/embedded_wb.cc
  ${CMAKE_CURRENT_LIST_DIR}/gui/overlays.cc
  ${CMAKE_CURRENT_LIST_DIR}/gui/settings.cc
  ${CMAKE_CURRENT_LIST_DIR}/gui/widgets.cc
)
target_link_libraries(kaidoku_gui PRIVATE PkgConfig::KAIDOKU_GTK)
