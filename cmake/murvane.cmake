# Helpers that give every target of the project the same flags, paths and test wiring.
include(GoogleTest)

add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)

# Each source learns its repository-relative path without extension: the log "file".
function(_vorn_mark_log_units)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.[^./]+$" "" unit ${rel})
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "VORN_SOURCE_UNIT=\"${unit}\"")
  endforeach()
endfunction()

# vorn_add_library(name [OBJECT] SOURCES ... [INCLUDE_DIRS ...] [PUBLIC_LINK ...]
#                  [PRIVATE_LINK ...])
# A pybind11-free static PIC library, or with OBJECT its objects alone, for a unit whose other
# half another library completes. Its public headers sit in include/libvorn/<name>/ (or under
# INCLUDE_DIRS); the headers beside its sources in src/ are its own.
function(vorn_add_library name)
  cmake_parse_arguments(arg "OBJECT" "" "SOURCES;INCLUDE_DIRS;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  if(NOT arg_INCLUDE_DIRS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(arg_INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(arg_OBJECT)
    add_library(${name} OBJECT ${arg_SOURCES})
  else()
    add_library(${name} STATIC ${arg_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${arg_INCLUDE_DIRS})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC_LINK} PRIVATE vorn_warnings ${arg_PRIVATE_LINK})
  _vorn_mark_log_units(${arg_SOURCES})
endfunction()

function(_vorn_python_target target output_name out_dir rpath)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
  pybind11_add_module(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE vorn_warnings vorn_bind foundation ${arg_LINK})
  # Cast failures name the C++ type instead of '?'.
  target_compile_definitions(${target} PRIVATE PYBIND11_DETAILED_ERROR_MESSAGES)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${out_dir}
    BUILD_RPATH "${rpath}"
    INSTALL_RPATH "${rpath}")
  _vorn_mark_log_units(${arg_SOURCES})
endfunction()

# vorn_add_python_module(target MODULE name SOURCES ... [LINK ...])
# An extension module of the package: build/murvane/<name>.cpython-313-*.so.
function(vorn_add_python_module target)
  cmake_parse_arguments(arg "" "MODULE" "SOURCES;LINK" ${ARGN})
  _vorn_python_target(${target} ${arg_MODULE} ${VORN_PACKAGE_DIR} "\$ORIGIN"
    SOURCES ${arg_SOURCES} LINK ${arg_LINK})
  install(TARGETS ${target} LIBRARY DESTINATION ${VORN_INSTALL_DIR})
endfunction()

# vorn_add_test_module(target MODULE name SOURCES ... [LINK ...])
# A test-only extension module, imported as a top-level module from build/testing/; none
# without BUILD_TESTING.
function(vorn_add_test_module target)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(arg "" "MODULE" "SOURCES;LINK" ${ARGN})
  _vorn_python_target(${target} ${arg_MODULE} ${VORN_TESTING_DIR} "\$ORIGIN/../murvane"
    SOURCES ${arg_SOURCES} LINK ${arg_LINK})
endfunction()

# vorn_add_gtest(name SOURCES ... [LINK ...] [PRIVATE_INCLUDE ...]): one GoogleTest program, each
# case a CTest test; none without BUILD_TESTING. PRIVATE_INCLUDE lets a library's own tests reach
# its private headers.
function(vorn_add_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LINK;PRIVATE_INCLUDE" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_warnings GTest::gtest GTest::gmock GTest::gtest_main ${arg_LINK})
  target_include_directories(${name} PRIVATE ${arg_PRIVATE_INCLUDE})
  _vorn_mark_log_units(${arg_SOURCES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()

# vorn_add_benchmark(name SOURCES ... [LINK ...] [PRIVATE_INCLUDE ...]): a Google Benchmark program
# in build/bench/. PRIVATE_INCLUDE lets a library's own benchmarks reach its private headers.
function(vorn_add_benchmark name)
  if(NOT VORN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LINK;PRIVATE_INCLUDE" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_warnings benchmark::benchmark ${arg_LINK})
  target_include_directories(${name} PRIVATE ${arg_PRIVATE_INCLUDE})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
