# The streaming run needs the test node and libopus's decoder, which the tests build.
if(TARGET tonvera_test_node)
  target_link_libraries(${_target} PRIVATE tonvera_test_node tonvera_test_pki PkgConfig::OPUS)
else()
  set_target_properties(${_target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
