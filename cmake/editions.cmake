# Edition and cloud selection: writes both edition profiles with the chosen
# cloud's server list, makes the chosen one the active profile (envs/.env) and
# exposes the build settings to the code through generated/corvex_build.h.

set(CORVEX_PROD_EUROPE_HOST "cxs-eu.corvex-cloud.com" CACHE STRING "Europe server host (production)")
set(CORVEX_PROD_ASIA_HOST "cxs-as.corvex-cloud.com" CACHE STRING "Asia server host (production)")
set(CORVEX_PROD_CHINA_HOST "cxs.corvex-cloud.cn" CACHE STRING "China server host (production)")
set(CORVEX_PROD_OSS_ENDPOINT "https://oss-cn-shanghai.aliyuncs.com" CACHE STRING "Object storage endpoint (production)")
set(CORVEX_PROD_OSS_KEY_ID "" CACHE STRING "Object storage access key id (production)")
set(CORVEX_PROD_OSS_KEY_SECRET "" CACHE STRING "Object storage access key secret (production)")

if(CORVEX_CLOUD STREQUAL "local")
  set(CXS_ADDR_global "Europe|http://127.0.0.1:18080|127.0.0.1:12121,Asia|http://127.0.0.1:18090|127.0.0.1:12122")
  set(CXS_ADDR_cn "China|http://127.0.0.1:18100|127.0.0.1:12123")
  set(CORVEX_OSS_ENDPOINT "http://127.0.0.1:18070")
  set(CORVEX_OSS_KEY_ID "LTAIlocalcloudtestkey001")
  set(CORVEX_OSS_KEY_SECRET "localcloudtestsecretkey0000001")
else()
  set(CXS_ADDR_global "Europe|https://${CORVEX_PROD_EUROPE_HOST}|${CORVEX_PROD_EUROPE_HOST}:2121,Asia|https://${CORVEX_PROD_ASIA_HOST}|${CORVEX_PROD_ASIA_HOST}:2121")
  set(CXS_ADDR_cn "China|https://${CORVEX_PROD_CHINA_HOST}|${CORVEX_PROD_CHINA_HOST}:2121")
  set(CORVEX_OSS_ENDPOINT "${CORVEX_PROD_OSS_ENDPOINT}")
  set(CORVEX_OSS_KEY_ID "${CORVEX_PROD_OSS_KEY_ID}")
  set(CORVEX_OSS_KEY_SECRET "${CORVEX_PROD_OSS_KEY_SECRET}")
endif()

set(CORVEX_ENVS_DIR ${CMAKE_BINARY_DIR}/generated/envs)
foreach(ed global cn)
  set(CXS_ADDR "${CXS_ADDR_${ed}}")
  configure_file(${CMAKE_SOURCE_DIR}/envs/${ed}/.env.in ${CORVEX_ENVS_DIR}/${ed}/.env @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/envs/${ed}/build.json ${CORVEX_ENVS_DIR}/${ed}/build.json COPYONLY)
endforeach()
# The profiles are CR LF text, as the edition profile format asks.
configure_file(${CORVEX_ENVS_DIR}/${CORVEX_EDITION}/.env ${CORVEX_ENVS_DIR}/.env COPYONLY)

file(READ ${CMAKE_SOURCE_DIR}/envs/${CORVEX_EDITION}/build.json CORVEX_BUILD_PROFILE)
string(JSON CORVEX_EXE_NAME GET "${CORVEX_BUILD_PROFILE}" outputfilename)

configure_file(${CMAKE_SOURCE_DIR}/cmake/corvex_build.h.in ${CMAKE_BINARY_DIR}/generated/corvex_build.h @ONLY)
