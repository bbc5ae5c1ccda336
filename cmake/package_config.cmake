# The CMake package (lib/cmake/kivp): kivp::kivp and one component per back end built
# (KIVP_BACK_ENDS, filled by kivp_add_back_end), written once every back end is known.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kivpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kivpConfig.cmake INSTALL_DESTINATION ${KIVP_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivpConfig.cmake ${PROJECT_BINARY_DIR}/kivpConfigVersion.cmake
        DESTINATION ${KIVP_INSTALL_CMAKEDIR})

