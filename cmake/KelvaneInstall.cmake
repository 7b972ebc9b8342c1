# Installation: libraries, public headers under one prefix (include/kelvane/), the driver modules
# in the default driver directory beside the driver-chain library, the SDK, the tools, an exported
# CMake package (find_package(Kelvane)) and pkg-config files. Installed files carry no path of the
# build or source tree; libraries find each other through RUNPATH $ORIGIN.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)
set(KELVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvane)
set(KELVANE_INSTALL_DRIVERDIR ${CMAKE_INSTALL_LIBDIR}/${KELVANE_DRIVER_DIR_NAME})

# Shared libraries carry the project version and a soname of its major number.
set(KELVANE_SHARED_LIBRARIES kelcore keldfltn keltiffn kelmdln kelvane_nativedriver)
set_target_properties(${KELVANE_SHARED_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")

# Public names of the exported targets.
set_target_properties(kelcore PROPERTIES EXPORT_NAME Core)
set_target_properties(kelvane_nativedriver PROPERTIES EXPORT_NAME NativeDriver)
set_target_properties(keldfltn PROPERTIES EXPORT_NAME DriverChain)
set_target_properties(kelmdln PROPERTIES EXPORT_NAME PageEngine)
set_target_properties(keltiffn PROPERTIES EXPORT_NAME ImageFile)
set_target_properties(kelbase PROPERTIES EXPORT_NAME Base)
set_target_properties(kel_driver_records PROPERTIES EXPORT_NAME DriverRecords)
set_target_properties(kel_driver_sdk PROPERTIES EXPORT_NAME DriverSdk)
set(KELVANE_TAG_HEADER_TARGETS grayconvert_tags resample_tags virtualscanner_tags)
foreach(target IN LISTS KELVANE_TAG_HEADER_TARGETS)
  string(REPLACE "_tags" "" module ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${module}_tags)
endforeach()

# Installed consumers see every public header folder through the one prefix.
foreach(target kelcore kelvane_nativedriver keldfltn keltiffn kelmdln kelbase kel_driver_records ${KELVANE_TAG_HEADER_TARGETS})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${KELVANE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${KELVANE_SHARED_LIBRARIES} kelbase kel_driver_records kel_driver_sdk ${KELVANE_TAG_HEADER_TARGETS}
        EXPORT KelvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Driver modules: the default driver directory is kelvane-drivers beside libkeldfltn.
set(KELVANE_INSTALLED_DRIVERS keldrv_stubdrv keldrv_sampledrv keldrv_virtualscanner keldrv_sane keldrv_grayconvert
                              keldrv_resample)
set_target_properties(${KELVANE_INSTALLED_DRIVERS} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS ${KELVANE_INSTALLED_DRIVERS} LIBRARY DESTINATION ${KELVANE_INSTALL_DRIVERDIR})

# Tools.
set_target_properties(kelvane-run kelvane PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS kelvane-run kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/tools/kelvane/kelvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/kelvane/kelvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kelvane)

# Public headers, each folder under its include prefix.
install(DIRECTORY runtime/kelbase/include/kelbase runtime/keldfltn/include/keldfltn runtime/keltiffn/include/keltiffn runtime/kelmdln/include/kelmdln
                  runtime/sdk/include/kelsdk
                  drivers/grayconvert/include/grayconvert drivers/resample/include/resample
                  drivers/virtualscanner/include/virtualscanner
        DESTINATION ${KELVANE_INSTALL_INCLUDEDIR})
foreach(folder core binding proxy stub rio imagefile imagepage scanners native)
  install(DIRECTORY nativedriver/${folder} DESTINATION ${KELVANE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h" PATTERN "*.def")
endforeach()

# The CMake package.
install(EXPORT KelvaneTargets NAMESPACE Kelvane:: DESTINATION ${KELVANE_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/KelvaneConfig.cmake.in ${PROJECT_BINARY_DIR}/KelvaneConfig.cmake
                              INSTALL_DESTINATION ${KELVANE_INSTALL_CMAKEDIR}
                              PATH_VARS KELVANE_INSTALL_DRIVERDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelvaneConfig.cmake ${PROJECT_BINARY_DIR}/KelvaneConfigVersion.cmake
        DESTINATION ${KELVANE_INSTALL_CMAKEDIR})
install(FILES drivers/common/exports.map DESTINATION ${KELVANE_INSTALL_CMAKEDIR} RENAME KelvaneDriverExports.map)

# pkg-config: one file per library that other build systems link.
function(kelvane_pkg_config name description libs requires)
  set(KELVANE_PC_NAME ${name})
  set(KELVANE_PC_DESCRIPTION ${description})
  set(KELVANE_PC_LIBS ${libs})
  set(KELVANE_PC_REQUIRES ${requires})
  configure_file(cmake/kelvane.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
kelvane_pkg_config(kelvane-keldfltn "The Kelvane driver-chain library" "-lkeldfltn" "")
kelvane_pkg_config(kelvane-core "The Kelvane framework core" "-lkelcore" "fmt")
kelvane_pkg_config(kelvane-nativedriver "Kelvane.NativeDriver: the framework over native drivers"
                   "-lkelvane_nativedriver" "kelvane-core kelvane-keldfltn")
