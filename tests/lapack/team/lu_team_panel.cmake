# Members are threads of one region, so every test asks for exactly its
# count (ZMT_DYNAMIC=FALSE); spinning members must finish on a loaded
# machine, so the cases get a timeout.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/lapack_lu_team_panel_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED lapack_lu_team_panel_test_TESTS)\n"
  "  set_tests_properties(\${lapack_lu_team_panel_test_TESTS} PROPERTIES\n"
  "    ENVIRONMENT \"ZMT_DYNAMIC=FALSE\" TIMEOUT 300)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
