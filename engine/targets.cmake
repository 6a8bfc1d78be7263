# Tests, fuzz targets and small tools of the engine folder.
if(engine_tests)
  tez_add_tests(engine_test SOURCES ${engine_tests} LIBS engine)
endif()
foreach(fuzz ${engine_fuzz})
  get_filename_component(fuzz_name ${fuzz} NAME_WE)
  tez_add_fuzz(${fuzz_name} SOURCES ${fuzz} LIBS engine)
endforeach()
foreach(main ${engine_mains})
  get_filename_component(main_name ${main} NAME_WE)
  string(REGEX REPLACE "_main$" "" tool_name ${main_name})
  add_executable(${tool_name} ${main})
  target_link_libraries(${tool_name} PRIVATE engine)
endforeach()

# The engine tests load modules compiled by mingw and the sample base set (testkit/bases).
if(TARGET engine_test)
  target_compile_definitions(engine_test PRIVATE
    TEZ_TEST_MODULES_DIR="${CMAKE_BINARY_DIR}/bases/test_modules"
    TEZ_SAMPLE_SET="${CMAKE_BINARY_DIR}/bases/tez.set"
    TEZ_BASE_INFO="$<TARGET_FILE:base_info>")
  target_link_libraries(engine_test PRIVATE base_writer)
  add_dependencies(engine_test test_modules sample_bases base_info)
endif()
foreach(fuzz_target base_loader_fuzz module_linker_fuzz object_process_fuzz)
  if(TARGET ${fuzz_target})
    target_link_libraries(${fuzz_target} PRIVATE base_writer)
    target_compile_definitions(${fuzz_target} PRIVATE
      TEZ_TEST_MODULES_DIR="${CMAKE_BINARY_DIR}/bases/test_modules")
    add_dependencies(${fuzz_target} test_modules)
  endif()
endforeach()

# The end-to-end cases over the sample bases read the sample objects of testkit/samples.
if(TARGET engine_test)
  target_compile_definitions(engine_test PRIVATE TEZ_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples")
  target_link_libraries(engine_test PRIVATE sample_objects)
  add_dependencies(engine_test samples)
endif()
if(TARGET sample_zip_fuzz)
  target_compile_definitions(sample_zip_fuzz PRIVATE
    TEZ_SAMPLE_SET="${CMAKE_BINARY_DIR}/bases/tez.set"
    TEZ_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples")
  add_dependencies(sample_zip_fuzz sample_bases samples)
endif()
