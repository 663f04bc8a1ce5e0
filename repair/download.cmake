# The download of a page's raw bytes over the platform's URL stream.
add_library(kaidoku_download STATIC download.cc)
target_link_libraries(kaidoku_download PUBLIC kaidoku_net)
