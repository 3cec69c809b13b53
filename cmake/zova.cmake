# The version the program and its tools print with --version: `git describe`
# of the source tree at configure time ("unknown" outside a git clone).
execute_process(COMMAND git describe --tags --always --dirty
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE ZOVA_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _describe ERROR_QUIET)
if(NOT _describe EQUAL 0 OR ZOVA_VERSION STREQUAL "")
  set(ZOVA_VERSION "unknown")
endif()

# zova_library(NAME DIR DEPS...): a static library of every .cpp in DIR.
function(zova_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()  # nothing written yet: headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# zova_tests(NAME DIR LIBS...): one GoogleTest executable of every *_test.cpp
# in DIR, and one plain executable for every *_child.cpp (helper programs the
# tests start as separate processes; the tests find them beside themselves).
function(zova_tests name dir)
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  file(GLOB _support CONFIGURE_DEPENDS "${dir}/*_support.cpp")
  file(GLOB _children CONFIGURE_DEPENDS "${dir}/*_child.cpp")
  if(_tests)
    add_executable(${name} ${_tests} ${_support})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      ZOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
  foreach(_child ${_children})
    get_filename_component(_base ${_child} NAME_WE)
    add_executable(${_base} ${_child} ${_support})
    target_link_libraries(${_base} PRIVATE ${ARGN})
    target_compile_definitions(${_base} PRIVATE
      ZOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(_tests)
      add_dependencies(${name} ${_base})
    endif()
  endforeach()
endfunction()
