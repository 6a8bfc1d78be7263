# Tests, fuzz targets and small tools of the scandriver folder.
if(scandriver_tests)
  tez_add_tests(scandriver_test SOURCES ${scandriver_tests} LIBS scandriver)
endif()
foreach(fuzz ${scandriver_fuzz})
  get_filename_component(fuzz_name ${fuzz} NAME_WE)
  tez_add_fuzz(${fuzz_name} SOURCES ${fuzz} LIBS scandriver)
endforeach()
foreach(main ${scandriver_mains})
  get_filename_component(main_name ${main} NAME_WE)
  string(REGEX REPLACE "_main$" "" tool_name ${main_name})
  add_executable(${tool_name} ${main})
  target_link_libraries(${tool_name} PRIVATE scandriver)
endforeach()

# The engine callback and base-loading tests check signatures through the host layer's file calls
# and build signed sample bases.
if(TARGET scandriver_test)
  target_link_libraries(scandriver_test PRIVATE engine_file_calls testkit_sign base_writer)
endif()

# The walk and sector-pass scenarios scan the sample objects with the real engine and the sample
# bases.
if(TARGET scandriver_test)
  target_compile_definitions(scandriver_test PRIVATE
    TEZ_SAMPLE_SET="${CMAKE_BINARY_DIR}/bases/tez.set"
    TEZ_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples")
  target_link_libraries(scandriver_test PRIVATE sample_objects)
  add_dependencies(scandriver_test sample_bases samples)
endif()
