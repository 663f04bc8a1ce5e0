# The system ANSI code page and the reading of byte strings in it, over the C
# library's iconv (part of glibc: nothing to link).
add_library(kaidoku_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/code_page.cc
  ${CMAKE_CURRENT_LIST_DIR}/ansi_decoder.cc
)
