# The library as others use it: the version header, the usage requirements of kivp::kivp,
# and what `cmake --install` puts under the prefix: the shared library, the headers, a
# CMake package (lib/cmake/kivp; its config file, which also knows the back ends, comes
# from cmake/package_config.cmake) and a pkg-config file (lib/pkgconfig/kivp.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIVP_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${KIVP_GENERATED_INCLUDE_DIR}/kivp/version.h @ONLY)

# The layers' own builds and the tests that link them see the version header too.
target_include_directories(kiv_runtime PUBLIC $<BUILD_INTERFACE:${KIVP_GENERATED_INCLUDE_DIR}>)

# Users see the installed headers only: kiv/, kivp/ and the version header beside them.
target_include_directories(kivp PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${KIVP_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(kivp PUBLIC cxx_std_20)
target_link_libraries(kivp PUBLIC Threads::Threads)
set_target_properties(kivp PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME kivp)
add_library(kivp::kivp ALIAS kivp)
# Every symbol the library uses is defined in it or in the libraries it names, so that it
# cannot come to lean on a back end's library. (A sanitizer's run-time library is the
# program's, and defines what the instrumented code calls.)
if(NOT KIVP_SANITIZE)
  target_link_options(kivp PRIVATE LINKER:--no-undefined)
endif()

# Installed programs and libraries find the installed libkivp through a run path relative
# to their own place, so that any prefix works without LD_LIBRARY_PATH.
file(RELATIVE_PATH KIVP_BINDIR_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
function(kivp_install_run_path target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${KIVP_BINDIR_TO_LIBDIR}")
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

set(KIVP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kivp)
install(TARGETS kivp EXPORT kivpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kiv ${PROJECT_SOURCE_DIR}/include/kivp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KIVP_GENERATED_INCLUDE_DIR}/kivp/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivp)
install(EXPORT kivpTargets NAMESPACE kivp:: DESTINATION ${KIVP_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that it stays right when
# `cmake --install --prefix` installs somewhere else than the configured prefix.
set(KIVP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(kivp_pkgconfig_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${path}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${KIVP_PKGCONFIG_DIR}")
  set(KIVP_PKGCONFIG_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." KIVP_PKGCONFIG_UP "${KIVP_PKGCONFIG_DIR}")
  set(KIVP_PKGCONFIG_PREFIX "\${pcfiledir}/${KIVP_PKGCONFIG_UP}")
endif()
kivp_pkgconfig_path(KIVP_PKGCONFIG_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kivp_pkgconfig_path(KIVP_PKGCONFIG_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kivp.pc.in ${PROJECT_BINARY_DIR}/kivp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivp.pc DESTINATION ${KIVP_PKGCONFIG_DIR})
