# The engineering tool's files are outside input: its INI settings (read and
# written back) and its XML text table.
corvex_fuzz(hxp_ini ${CMAKE_CURRENT_LIST_DIR}/hxp_ini_fuzz.cpp DEPS hxp)
corvex_fuzz(hxp_locales ${CMAKE_CURRENT_LIST_DIR}/hxp_locales_fuzz.cpp DEPS hxp)
