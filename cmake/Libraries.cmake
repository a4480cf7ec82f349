# How the shared libraries are made, from C++ sources and model files.

set(TRAFFICMODEL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(TRAFFICMODEL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/trafficmodel)

# Compiles the model files MODEL..., named as an import names them but without ".model", into
# TARGET. The C++ goes to OUTPUT_DIR.
function(trafficmodel_add_models target output_dir)
  foreach(model IN LISTS ARGN)
    set(stem ${output_dir}/${model})
    set(outputs ${stem}.h ${stem}Reflection.h ${stem}AttrLog.h ${stem}.cpp ${stem}Tables.cpp)
    add_custom_command(OUTPUT ${outputs}
      COMMAND modelc ${output_dir} ${model}.model ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform
      DEPENDS modelc
      DEPFILE ${stem}.d
      COMMENT "Compiling ${model}.model"
      VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
  endforeach()
endfunction()

function(trafficmodel_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME" "DEPENDS;MODELS;SOURCES")
  add_library(${target} SHARED ${arg_SOURCES})
  add_library(trafficmodel::${arg_EXPORT_NAME} ALIAS ${target})
  trafficmodel_add_models(${target} ${TRAFFICMODEL_GENERATED_DIR} ${arg_MODELS})

  target_link_libraries(${target} PUBLIC ${arg_DEPENDS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform>
    $<BUILD_INTERFACE:${TRAFFICMODEL_GENERATED_DIR}>
    $<INSTALL_INTERFACE:${TRAFFICMODEL_INCLUDE_DIR}>)
  # Calls within a library are direct. It is never unloaded, because its descriptors are immortal.
  target_compile_options(${target} PRIVATE -fno-semantic-interposition -fno-plt)
  target_link_options(${target} PRIVATE LINKER:-Bsymbolic-functions LINKER:-z,nodelete)
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${arg_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    INSTALL_RPATH $ORIGIN)
endfunction()
