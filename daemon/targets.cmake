# Tests and fuzz targets of the service folder.
if(daemon_tests)
  tez_add_tests(daemon_test SOURCES ${daemon_tests} LIBS daemon)
endif()
foreach(fuzz ${daemon_fuzz})
  get_filename_component(fuzz_name ${fuzz} NAME_WE)
  tez_add_fuzz(${fuzz_name} SOURCES ${fuzz} LIBS daemon)
endforeach()
