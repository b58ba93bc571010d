# The root file's content comes from the server as base64 text, the network
# list from the local service as JSON.
corvex_fuzz(ztsdk_base64 ${CMAKE_CURRENT_LIST_DIR}/ztsdk_base64_fuzz.cpp DEPS ztsdk)
corvex_fuzz(ztsdk_networks ${CMAKE_CURRENT_LIST_DIR}/ztsdk_networks_fuzz.cpp DEPS ztsdk)
