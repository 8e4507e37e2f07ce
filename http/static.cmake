# The static-file handler and its parts: media types, content sniffing, byte
# ranges and conditional requests.
scribrel_library(
  scribrel_http_static
  ${CMAKE_CURRENT_LIST_DIR}/file_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ranges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conditional.cpp)
target_link_libraries(scribrel_http_static PUBLIC scribrel_http)
