# Helpers every package, test suite and embedded resource uses, so that a new
# package is a folder with a three-line CMakeLists.txt and nothing central
# has to be edited.

# corvex_package(<name> [PUBLIC <dependency>...] [PRIVATE <dependency>...])
# Builds every *.cpp of the calling folder into the static library corvex_<name>.
# A dependency is a package (a folder of src/) or a third-party target. PUBLIC:
# the package's headers expose it; PRIVATE: only its sources use it. The
# program links only what it uses itself, so an undeclared dependency fails
# the link.
function(corvex_package name)
  cmake_parse_arguments(P "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(corvex_${name} STATIC ${srcs})
    set(public PUBLIC)
    set(private PRIVATE)
  else()
    # Only headers: whatever they use, their includers use.
    add_library(corvex_${name} INTERFACE)
    set(public INTERFACE)
    set(private INTERFACE)
  endif()
  target_link_libraries(corvex_${name} ${public} corvex_deps)
  foreach(scope public private)
    string(TOUPPER ${scope} key)
    foreach(d IN LISTS P_${key})
      if(EXISTS ${CMAKE_SOURCE_DIR}/src/${d}/CMakeLists.txt)
        target_link_libraries(corvex_${name} ${${scope}} corvex_${d})
      else()
        target_link_libraries(corvex_${name} ${${scope}} ${d})
      endif()
    endforeach()
  endforeach()
endfunction()

# corvex_test(<name> [DEPS <package>...] [LIBS ...] [EMBED <group>...] [LOCK <resource>...])
# Builds every *_test.cpp of the calling folder into test_<name>, registered with ctest.
# LOCK: machine-wide things the cases touch (ctest never runs two cases that
# hold the same lock at once).
function(corvex_test name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;EMBED;LOCK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE corvex_test_support GTest::gtest_main GTest::gmock)
  foreach(d IN LISTS P_DEPS)
    target_link_libraries(test_${name} PRIVATE corvex_${d})
  endforeach()
  foreach(g IN LISTS P_EMBED)
    target_link_libraries(test_${name} PRIVATE embed_${g})
  endforeach()
  if(P_LIBS)
    target_link_libraries(test_${name} PRIVATE ${P_LIBS})
  endif()
  target_compile_definitions(test_${name} PRIVATE
    CORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props TIMEOUT 300)
  if(P_LOCK)
    string(REPLACE ";" "," locks "${P_LOCK}")
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}." PROPERTIES ${props})
endfunction()

# corvex_embed(<group> ENTRIES "<embedded path>=<file or folder>"... [DEPENDS <target or file>...])
# Makes the object library embed_<group>; its files are read at run time with
# embed::file("<embedded path>"). A folder is embedded with everything below it.
# Generator expressions are allowed in the file part.
# With DETACHED the group is not linked into the main executable (the other
# edition's profile and UI).
function(corvex_embed group)
  cmake_parse_arguments(P "DETACHED" "" "ENTRIES;DEPENDS" ${ARGN})
  set(list_file ${CMAKE_BINARY_DIR}/embed/${group}.list)
  set(out ${CMAKE_BINARY_DIR}/embed/embed_${group}.cpp)
  string(REPLACE ";" "\n" content "${P_ENTRIES}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${content}\n")
  set(file_deps)
  foreach(e IN LISTS P_ENTRIES)
    string(FIND "${e}" "=" pos)
    math(EXPR pos "${pos} + 1")
    string(SUBSTRING "${e}" ${pos} -1 f)
    if(NOT IS_DIRECTORY "${f}")
      list(APPEND file_deps "${f}")
    endif()
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND corvex_embedgen ${group} ${list_file} ${out}
    DEPENDS corvex_embedgen ${list_file} ${file_deps} ${P_DEPENDS}
    COMMENT "Embedding ${group}" VERBATIM)
  add_library(embed_${group} OBJECT ${out})
  target_link_libraries(embed_${group} PUBLIC corvex_embed)
  if(NOT P_DETACHED)
    set_property(GLOBAL APPEND PROPERTY CORVEX_EMBED_GROUPS ${group})
  endif()
endfunction()

# corvex_fuzz(<name> <source> [DEPS <package>...] [LIBS ...]) — only in the clang fuzz build.
function(corvex_fuzz name src)
  cmake_parse_arguments(P "" "" "DEPS;LIBS" ${ARGN})
  if(NOT CORVEX_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${src})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  foreach(d IN LISTS P_DEPS)
    target_link_libraries(fuzz_${name} PRIVATE corvex_${d})
  endforeach()
  target_link_libraries(fuzz_${name} PRIVATE corvex_deps ${P_LIBS})
endfunction()
