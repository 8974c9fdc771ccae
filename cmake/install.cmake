# What `cmake --install` puts in place: both libraries, the public headers,
# the tool and its manual page, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

set(KALVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kalvora)

install(TARGETS kalvora kalvora_shared EXPORT kalvoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/kalvora ${KALVORA_GENERATED_INCLUDE_DIR}/kalvora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET kalvora_cli)
  # The tool carries the library inside it; its run path, relative to where
  # it stands, finds what else a prefix holds (an RE2 built into the same
  # prefix), so that a copy installed with `--prefix DIR` runs as it is.
  file(RELATIVE_PATH kalvora_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kalvora_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${kalvora_bin_to_lib}")
  install(TARGETS kalvora_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/doc/kalvora.1)
  install(FILES doc/kalvora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT kalvoraTargets NAMESPACE kalvora:: DESTINATION ${KALVORA_CMAKE_DIR})
configure_package_config_file(cmake/kalvoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kalvoraConfig.cmake
  INSTALL_DESTINATION ${KALVORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kalvoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kalvoraConfig.cmake
              ${PROJECT_BINARY_DIR}/kalvoraConfigVersion.cmake
  DESTINATION ${KALVORA_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so that a copy
# installed with `cmake --install --prefix DIR` works wherever DIR is.
set(kalvora_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(kalvora_pc_path variable install_dir)
  if(IS_ABSOLUTE "${install_dir}")
    set(${variable} "${install_dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${install_dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${kalvora_pc_dir}")
  set(KALVORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kalvora_pc_up /${kalvora_pc_dir} /)
  string(REGEX REPLACE "/$" "" kalvora_pc_up "${kalvora_pc_up}")
  set(KALVORA_PC_PREFIX "\${pcfiledir}/${kalvora_pc_up}")
endif()
kalvora_pc_path(KALVORA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kalvora_pc_path(KALVORA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
# A static link needs RE2 with its own private libraries, and, from a C
# program, the C++ runtime and the maths library after them: the archives
# are searched in this order.
set(kalvora_pc_private)
foreach(directory IN LISTS RE2_STATIC_LIBRARY_DIRS)
  if(NOT directory IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    list(APPEND kalvora_pc_private "-L${directory}")
  endif()
endforeach()
foreach(library IN LISTS RE2_STATIC_LIBRARIES CMAKE_DL_LIBS)
  list(APPEND kalvora_pc_private "-l${library}")
endforeach()
list(APPEND kalvora_pc_private ${RE2_STATIC_LDFLAGS_OTHER} -lstdc++ -lm)
list(REMOVE_DUPLICATES kalvora_pc_private)
list(JOIN kalvora_pc_private " " KALVORA_PC_LIBS_PRIVATE)
configure_file(cmake/kalvora.pc.in ${PROJECT_BINARY_DIR}/kalvora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kalvora.pc DESTINATION ${kalvora_pc_dir})
