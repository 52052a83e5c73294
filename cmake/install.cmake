# SPDX-License-Identifier: MIT
# Install rules: the public header, the versioned shared library, the tool, a CMake package
# (find_package(corvel CONFIG) gives corvel::corvel) and a pkg-config file. Everything is
# relocatable, so `cmake --install <build> --prefix <dir>` works for any directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/corvel)

install(TARGETS corvel EXPORT corvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/corvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET corvel_tool)
  # The installed tool finds the installed library next to it, wherever the prefix is. A
  # directory the dynamic linker searches anyway (/usr/lib/<triplet>) gets no search path:
  # distributions forbid one there.
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES AND
     NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH _corvel_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(corvel_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_corvel_bin_to_lib}")
  endif()
  install(TARGETS corvel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT corvelTargets NAMESPACE corvel:: FILE corvelTargets.cmake
  DESTINATION ${CORVEL_CMAKE_DIR})

file(WRITE ${PROJECT_BINARY_DIR}/corvelConfig.cmake.in [=[
@PACKAGE_INIT@
# The library links cJSON privately and exports plain C functions: no dependency to find.
include("${CMAKE_CURRENT_LIST_DIR}/corvelTargets.cmake")
check_required_components(corvel)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/corvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/corvelConfig.cmake INSTALL_DESTINATION ${CORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/corvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/corvelConfig.cmake
  ${PROJECT_BINARY_DIR}/corvelConfigVersion.cmake DESTINATION ${CORVEL_CMAKE_DIR})

# The prefix is found from the file's own place, so an install elsewhere needs no edit.
file(RELATIVE_PATH _corvel_pc_to_prefix
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _corvel_pc_to_prefix "${_corvel_pc_to_prefix}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/corvel.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@_corvel_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: corvel
Description: Compile step for multi-DSP audio processing devices
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lcorvel
Cflags: -I${includedir}
]=])
install(FILES ${PROJECT_BINARY_DIR}/corvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/tool_docs.cmake)
