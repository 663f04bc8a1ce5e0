# The URL stream over libcurl: the only code that includes <curl/curl.h>.
# libcurl is opened at the first download (dlopen), so only its header is
# needed here.
find_package(CURL REQUIRED)
add_library(kaidoku_net STATIC url_stream.cc)
target_include_directories(kaidoku_net PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(kaidoku_net PRIVATE ${CMAKE_DL_LIBS})

# The download of a page's raw bytes over the URL stream.
add_library(kaidoku_download STATIC download.cc)
target_link_libraries(kaidoku_download PUBLIC kaidoku_net)
