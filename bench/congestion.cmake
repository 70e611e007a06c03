# The congestion runs need the test node and the relay, which the tests build.
if(TARGET tonvera_test_node AND TARGET tonvera_test_relay)
  target_link_libraries(${_target} PRIVATE tonvera_test_node tonvera_test_relay tonvera_test_pki
                                           tonvera_asio)
else()
  set_target_properties(${_target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
