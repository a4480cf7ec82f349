# The installed tree: libraries, headers with the model files beside them, the CMake package and the
# pkg-config file. No path in it is absolute, so it can be moved.

include(CMakePackageConfigHelpers)

install(TARGETS trafficmodel-framework trafficmodel-platform trafficmodel trafficmodel-linked
        EXPORT trafficmodel)
# The headers that a program, or a generated header, includes. What only the library's own sources
# include stays out: the engine of a link, and the mutators and tables that the generated sources use.
install(DIRECTORY kiv runtime platform/ mirroring tapagg ${TRAFFICMODEL_GENERATED_DIR}/
        DESTINATION ${TRAFFICMODEL_INCLUDE_DIR} FILES_MATCHING PATTERN "*.h" PATTERN "*.model"
        PATTERN "Demuxer.h" EXCLUDE PATTERN "LinkBooks.h" EXCLUDE PATTERN "AdapterTable.h" EXCLUDE PATTERN "Answers.h" EXCLUDE PATTERN "OmissionText.h" EXCLUDE PATTERN "Mutate.h" EXCLUDE
        PATTERN "TableOps.h" EXCLUDE PATTERN "Module.h" EXCLUDE)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/trafficmodel)
install(EXPORT trafficmodel NAMESPACE trafficmodel:: FILE trafficmodelConfig.cmake
        DESTINATION ${package_dir})
write_basic_package_version_file(trafficmodelConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/trafficmodelConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH pkgconfig_to_includes ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_FULL_INCLUDEDIR}/trafficmodel)
configure_file(cmake/trafficmodel.pc.in trafficmodel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trafficmodel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
