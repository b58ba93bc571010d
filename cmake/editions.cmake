# Edition and cloud selection: writes both edition profiles with the chosen
# cloud's server list, makes the chosen one the active profile (envs/.env) and
# exposes the build settings to the code through generated/corvex_build.h.

set(CORVEX_PROD_EUROPE_HOST "cxs-eu.corvex-cloud.com" CACHE STRING "Europe server host (production)")
set(CORVEX_PROD_ASIA_HOST "cxs-as.corvex-cloud.com" CACHE STRING "Asia server host (production)")
set(CORVEX_PROD_CHINA_HOST "cxs.corvex-cloud.cn" CACHE STRING "China server host (production)")
set(CORVEX_PROD_OSS_ENDPOINT "https://oss-cn-shanghai.aliyuncs.com" CACHE STRING "Object storage endpoint (production)")
set(CORVEX_PROD_OSS_KEY_ID "" CACHE STRING "Object storage access key id (production)")
set(CORVEX_PROD_OSS_KEY_SECRET "" CACHE STRING "Object storage access key secret (production)")
# Releases are signed offline; the program installs only what this key
# verifies. Base64 of the 32 raw bytes of an Ed25519 public key. Without one
# the program takes no update at all.
set(CORVEX_RELEASE_PUBKEY "" CACHE STRING
  "Release signing public key: base64 of the 32 raw bytes of an Ed25519 key (production; the local cloud trusts its test key)")

if(CORVEX_CLOUD STREQUAL "local")
  set(CXS_ADDR_global "Europe|http://127.0.0.1:18080|127.0.0.1:12121,Asia|https://127.0.0.1:18090|127.0.0.1:12122")
  set(CXS_ADDR_cn "China|http://127.0.0.1:18100|127.0.0.1:12123")
  set(CORVEX_OSS_ENDPOINT "http://127.0.0.1:18070")
  set(CORVEX_OSS_KEY_ID "LTAIlocalcloudtestkey001")
  set(CORVEX_OSS_KEY_SECRET "localcloudtestsecretkey0000001")
  # The local cloud's test pair: the private half is sim/keys/release-test.pem.
  set(release_pubkey "4WKkG5qsqzPZ4no87cKo5E4MAAlhOWXMuxHmtWh8TjA=")
  # The local cloud's servers show certificates of its own test CA.
  set(CORVEX_CA_FILE_DEFAULT "${CMAKE_SOURCE_DIR}/sim/tls/ca.pem")
else()
  set(CORVEX_CA_FILE_DEFAULT "")
  set(CXS_ADDR_global "Europe|https://${CORVEX_PROD_EUROPE_HOST}|${CORVEX_PROD_EUROPE_HOST}:2121,Asia|https://${CORVEX_PROD_ASIA_HOST}|${CORVEX_PROD_ASIA_HOST}:2121")
  set(CXS_ADDR_cn "China|https://${CORVEX_PROD_CHINA_HOST}|${CORVEX_PROD_CHINA_HOST}:2121")
  set(CORVEX_OSS_ENDPOINT "${CORVEX_PROD_OSS_ENDPOINT}")
  set(CORVEX_OSS_KEY_ID "${CORVEX_PROD_OSS_KEY_ID}")
  set(CORVEX_OSS_KEY_SECRET "${CORVEX_PROD_OSS_KEY_SECRET}")
  set(release_pubkey "${CORVEX_RELEASE_PUBKEY}")
  if(release_pubkey STREQUAL "")
    message(WARNING "CORVEX_RELEASE_PUBKEY is not set: this build will refuse every update")
  endif()
endif()
string(LENGTH "${release_pubkey}" release_pubkey_len)
if(NOT release_pubkey STREQUAL "" AND (NOT release_pubkey_len EQUAL 44 OR NOT release_pubkey MATCHES "^[A-Za-z0-9+/]+=$"))
  message(FATAL_ERROR "CORVEX_RELEASE_PUBKEY must be base64 of 32 bytes (44 characters ending in =)")
endif()
# The key the build's programs trust, where scripts/release reads it.
set(CORVEX_RELEASE_PUBKEY_USED "${release_pubkey}" CACHE INTERNAL "Release key of this build")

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
string(JSON CORVEX_PRODUCT_VERSION GET "${CORVEX_BUILD_PROFILE}" info productVersion)

configure_file(${CMAKE_SOURCE_DIR}/cmake/corvex_build.h.in ${CMAKE_BINARY_DIR}/generated/corvex_build.h @ONLY)
