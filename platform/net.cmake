# The URL stream over libcurl: the only code that includes <curl/curl.h>.
find_package(CURL REQUIRED)
add_library(kaidoku_net STATIC url_stream.cc)
target_link_libraries(kaidoku_net PRIVATE CURL::libcurl)
