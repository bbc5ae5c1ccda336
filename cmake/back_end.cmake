# Back ends: the group managers of one kind of store outside group files (postgres: a
# PostgreSQL database), each a shared library of its own, libkivp_<name>.so, over the core
# library, so that only the programs that link it depend on its client library. The
# library's objects are its folder's (kivp_<name>_objects, cmake/kivp_layers.cmake); a
# registration file among them makes its classes known when the library is loaded.
#
# kivp_add_back_end(NAME LIBRARIES <client libraries> DESCRIPTION <one line>) makes:
#   kivp_<name> (alias kivp::<name>)  the library, installed with the CMake component
#                                      <name> (lib/cmake/kivp/kivp-<name>-targets.cmake)
#                                      and lib/pkgconfig/kivp-<name>.pc
#   kivp_<name>_framework              for tests that link the internals: the folder's
#                                      objects, the client libraries and the definition
#                                      KIVP_WITH_<NAME>, over kivp_framework
# and adds <name> to KIVP_BACK_ENDS.
#
# A program that names a back end's manager only in identifiers ("KIVPPostgres:orders:0")
# refers to no symbol of its library, and a linker that drops unreferenced libraries
# (--as-needed, the default of some toolchains) would leave it out, so that its classes
# never exist. Users of the target and of the pkg-config file therefore link it with
# --no-as-needed, in a single option that keeps its state to itself.

function(kivp_add_back_end name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "LIBRARIES")
  set(target kivp_${name})
  add_library(${target} SHARED $<TARGET_OBJECTS:kivp_${name}_objects>)
  target_link_libraries(${target} PUBLIC kivp PRIVATE ${arg_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${name})
  kivp_install_run_path(${target})
  if(NOT KIVP_SANITIZE)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
  target_link_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}>
    $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>)
  set(KIVP_BACK_END_LINK "-Wl,--push-state,--no-as-needed,-lkivp_${name},--pop-state")
  target_link_libraries(${target} INTERFACE ${KIVP_BACK_END_LINK})
  add_library(kivp::${name} ALIAS ${target})

  install(TARGETS ${target} EXPORT kivp_${name}_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT kivp_${name}_targets NAMESPACE kivp:: FILE kivp-${name}-targets.cmake
          DESTINATION ${KIVP_INSTALL_CMAKEDIR})

  set(KIVP_BACK_END_NAME ${name})
  set(KIVP_BACK_END_DESCRIPTION "${arg_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/back_end.pc.in
                 ${PROJECT_BINARY_DIR}/kivp-${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kivp-${name}.pc DESTINATION ${KIVP_PKGCONFIG_DIR})

  string(TOUPPER ${name} upper)
  add_library(${target}_framework INTERFACE)
  target_sources(${target}_framework INTERFACE $<TARGET_OBJECTS:kivp_${name}_objects>)
  target_link_libraries(${target}_framework INTERFACE kivp_framework ${arg_LIBRARIES})
  target_compile_definitions(${target}_framework INTERFACE KIVP_WITH_${upper})

  set(KIVP_BACK_ENDS ${KIVP_BACK_ENDS} ${name} PARENT_SCOPE)
endfunction()
