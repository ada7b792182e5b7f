# Compiles every .proto schema of the project into one library, orvane_schemas.
# Each schema is known to protoc by its path below its root, so that imports read
# "Storage/FileInfo.proto", "rpcz/proto/rpcz.proto" or "Products/Common/MainLib/...".

set(QUARVEL_SCHEMA_ROOTS
    ${PROJECT_SOURCE_DIR}/core
    ${PROJECT_SOURCE_DIR}/library/rpcz/src
    ${PROJECT_SOURCE_DIR})
set(QUARVEL_SCHEMA_OUTPUT ${PROJECT_BINARY_DIR}/schemas)

set(schema_files)
file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.proto)
list(APPEND schema_files ${found})
file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/library/rpcz/src/*.proto)
list(APPEND schema_files ${found})
file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Products/Common/MainLib/*.proto)
list(APPEND schema_files ${found})

set(schema_import_flags)
foreach(root IN LISTS QUARVEL_SCHEMA_ROOTS)
    list(APPEND schema_import_flags -I ${root})
endforeach()

set(schema_sources)
foreach(schema IN LISTS schema_files)
    # The name protoc knows the schema by: its path below the first root that holds it.
    set(virtual_name)
    foreach(root IN LISTS QUARVEL_SCHEMA_ROOTS)
        cmake_path(IS_PREFIX root ${schema} NORMALIZE under_root)
        if(under_root)
            file(RELATIVE_PATH virtual_name ${root} ${schema})
            break()
        endif()
    endforeach()
    string(REGEX REPLACE "\\.proto$" "" stem ${virtual_name})
    set(outputs ${QUARVEL_SCHEMA_OUTPUT}/${stem}.pb.cc ${QUARVEL_SCHEMA_OUTPUT}/${stem}.pb.h)
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARVEL_SCHEMA_OUTPUT}
        COMMAND protobuf::protoc ${schema_import_flags} --cpp_out=${QUARVEL_SCHEMA_OUTPUT} ${virtual_name}
        DEPENDS ${schema_files} protobuf::protoc
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
        COMMENT "Schema ${virtual_name}"
        VERBATIM)
    list(APPEND schema_sources ${outputs})
endforeach()

if(schema_sources)
    add_library(orvane_schemas STATIC ${schema_sources})
    target_compile_options(orvane_schemas PRIVATE -Wno-unused-parameter)
    target_include_directories(orvane_schemas PUBLIC ${QUARVEL_SCHEMA_OUTPUT})
    target_link_libraries(orvane_schemas PUBLIC protobuf::libprotobuf)
else()
    add_library(orvane_schemas INTERFACE)
    target_link_libraries(orvane_schemas INTERFACE protobuf::libprotobuf)
endif()
