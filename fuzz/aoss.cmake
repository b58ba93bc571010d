# The storage service's listing document decides which release is offered.
corvex_fuzz(aoss_listing ${CMAKE_CURRENT_LIST_DIR}/aoss_listing_fuzz.cpp DEPS aoss)
