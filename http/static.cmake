scribrel_library(scribrel_http_static ${CMAKE_CURRENT_LIST_DIR}/../error/error.cpp)
target_link_libraries(scribrel_http_static PUBLIC scribrel_http)
