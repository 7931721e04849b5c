# Helpers shared by tests/, fuzz/ and bench/.
find_package(GTest REQUIRED)

# A test file whose first five lines contain "ctest-label: threaded" is labelled "threaded"
# (every other test "unit"); ./run tsan runs the threaded ones under ThreadSanitizer.
function(_sessionmod_labels file out)
  file(STRINGS ${file} head LIMIT_COUNT 5)
  # One label per test: gtest_discover_tests cannot carry a list-valued property.
  set(labels unit)
  foreach(line ${head})
    if(line MATCHES "ctest-label: *([a-z0-9_]+)")
      set(labels ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# One executable per test file, so one unfinished file never breaks the others.
# ARGN: extra libraries to link.
function(sessionmod_add_test file)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${file})
  string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
  string(REPLACE "/" "_" name "${name}")
  add_executable(${name} ${file} ${CMAKE_SOURCE_DIR}/tests/process_data_folder.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    SESSIONMOD_SO_PATH="$<TARGET_FILE_DIR:hostlibs>/libsessionmod.so"
    TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  _sessionmod_labels(${file} labels)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT 120
    ENVIRONMENT "TZ=UTC")
endfunction()
