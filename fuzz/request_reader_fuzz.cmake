scribrel_fuzz(request_reader_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/request_reader_fuzz.cpp LIBS scribrel_http)
