# FTP listings come from whatever server a DTU or the cloud runs: every line
# format the client reads, and the path cleaning applied to names.
corvex_fuzz(ftp_listing ${CMAKE_CURRENT_LIST_DIR}/ftp_listing_fuzz.cpp DEPS ftpx)
