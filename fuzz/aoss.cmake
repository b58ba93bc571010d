# The storage service's listing document decides which release is offered.
corvex_fuzz(aoss_listing ${CMAKE_CURRENT_LIST_DIR}/aoss_listing_fuzz.cpp DEPS aoss)
# A release's signature object and the versions its name carries.
corvex_fuzz(aoss_release ${CMAKE_CURRENT_LIST_DIR}/aoss_release_fuzz.cpp DEPS aoss)
