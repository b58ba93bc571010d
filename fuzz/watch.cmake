# The watch library's readers of outside input: the frame cutter with its
# reassembly buffer, the BSON reply conversion and the request texts. Only
# the protocol source is built in, so the fuzz build does not compile the
# transports.
corvex_fuzz(watch ${CMAKE_CURRENT_LIST_DIR}/watch_fuzz.cpp LIBS nlohmann_json::nlohmann_json)
if(TARGET fuzz_watch)
  target_sources(fuzz_watch PRIVATE ${CMAKE_SOURCE_DIR}/watch/src/protocol.cpp)
  target_include_directories(fuzz_watch PRIVATE ${CMAKE_SOURCE_DIR}/watch/src ${CMAKE_SOURCE_DIR}/watch/include)
endif()
