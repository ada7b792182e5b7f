# Compiles every .proto schema of the project into one library, orvane_schemas.
# Each schema is known to protoc by its path below its root, so that imports read
# "Storage/FileInfo.proto", "rpcz/proto/rpcz.proto" or "Products/Common/MainLib/...".

set(QUARVEL_SCHEMA_ROOTS
    ${PROJECT_SOURCE_DIR}/core
    ${PROJECT_SOURCE_DIR}/library/rpcz/src
    ${PROJECT_SOURCE_DIR})
set(QUARVEL_SCHEMA_OUTPUT ${PROJECT_BINARY_DIR}/schemas)

# quarvel_generated_sources(<target> <source>...): adds generated sources to a target. With unity builds on they
# are compiled in batches (protobuf's headers dominate their compile time): each batch file includes its sources
# by relative path, and the two file-scope arrays every .pb.cc declares under the same name are renamed per
# source. The sources themselves stay in the target, not compiled alone, so that they are generated first.
function(quarvel_generated_sources target)
    set(sources ${ARGN})
    if(QUARVEL_LIBRARY_BATCH_SIZE LESS_EQUAL 0)
        target_sources(${target} PRIVATE ${sources})
        return()
    endif()
    set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
    set(compiled)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cc$")
            list(APPEND compiled ${source})
        endif()
    endforeach()
    set_source_files_properties(${compiled} PROPERTIES HEADER_FILE_ONLY ON)
    set(prologue "#include <google/protobuf/generated_message_reflection.h>\n#include <google/protobuf/generated_message_util.h>\n")
    set(index 0)
    set(count 0)
    set(number 0)
    set(content "${prologue}")
    set(batches)
    list(LENGTH compiled left)
    foreach(source IN LISTS compiled)
        file(RELATIVE_PATH relative ${unity_dir} ${source})
        math(EXPR number "${number} + 1")
        string(APPEND content "#define schemas quarvel_schemas_${number}\n"
                              "#define file_default_instances quarvel_file_default_instances_${number}\n"
                              "#include \"${relative}\"\n#undef schemas\n#undef file_default_instances\n")
        math(EXPR count "${count} + 1")
        math(EXPR left "${left} - 1")
        if(count EQUAL QUARVEL_LIBRARY_BATCH_SIZE OR left EQUAL 0)
            set(batch ${unity_dir}/generated_${index}.cxx)
            file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
            list(APPEND batches ${batch})
            math(EXPR index "${index} + 1")
            set(count 0)
            set(content "${prologue}")
        endif()
    endforeach()
    target_sources(${target} PRIVATE ${sources} ${batches})
endfunction()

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
    add_library(orvane_schemas STATIC)
    quarvel_generated_sources(orvane_schemas ${schema_sources})
    # Generated message code is large and runs off the audio paths: -O1 builds it in two thirds of the time.
    target_compile_options(orvane_schemas PRIVATE -Wno-unused-parameter -O1)
    target_include_directories(orvane_schemas PUBLIC ${QUARVEL_SCHEMA_OUTPUT})
    target_link_libraries(orvane_schemas PUBLIC protobuf::libprotobuf)
else()
    add_library(orvane_schemas INTERFACE)
    target_link_libraries(orvane_schemas INTERFACE protobuf::libprotobuf)
endif()

# Service stubs. For every schema that declares a service, protoc-gen-rpcz (library/rpcz) writes
# <schema>.rpcz.h and <schema>.rpcz.cc beside its .pb.h and .pb.cc. They are compiled into orvane_stubs,
# which links rpcz; rpcz itself needs only orvane_schemas (for rpcz/proto/rpcz.proto), so the libraries
# form no cycle: orvane_schemas <- rpcz <- orvane_stubs.

# quarvel_schema_stubs(<out-var> OUTPUT <folder> ROOTS <root>... SCHEMAS <schema>...)
# Adds the commands that write the stubs of every schema with a service; <out-var> gets their sources.
function(quarvel_schema_stubs out)
    cmake_parse_arguments(ARG "" "OUTPUT" "ROOTS;SCHEMAS" ${ARGN})
    set(import_flags)
    foreach(root IN LISTS ARG_ROOTS)
        list(APPEND import_flags -I ${root})
    endforeach()
    set(sources)
    foreach(schema IN LISTS ARG_SCHEMAS)
        # A schema that gains or loses a service runs the configuration again.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema})
        file(STRINGS ${schema} services REGEX "^[ \t]*service[ \t]+[A-Za-z_]")
        if(NOT services)
            continue()
        endif()
        set(virtual_name)
        foreach(root IN LISTS ARG_ROOTS)
            cmake_path(IS_PREFIX root ${schema} NORMALIZE under_root)
            if(under_root)
                file(RELATIVE_PATH virtual_name ${root} ${schema})
                break()
            endif()
        endforeach()
        string(REGEX REPLACE "\\.proto$" "" stem ${virtual_name})
        set(outputs ${ARG_OUTPUT}/${stem}.rpcz.cc ${ARG_OUTPUT}/${stem}.rpcz.h)
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}
            COMMAND protobuf::protoc ${import_flags} --plugin=protoc-gen-rpcz=$<TARGET_FILE:protoc-gen-rpcz>
                    --rpcz_out=${ARG_OUTPUT} ${virtual_name}
            DEPENDS ${ARG_SCHEMAS} protoc-gen-rpcz protobuf::protoc
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
            COMMENT "Service stubs of ${virtual_name}"
            VERBATIM)
        list(APPEND sources ${outputs})
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

quarvel_schema_stubs(stub_sources OUTPUT ${QUARVEL_SCHEMA_OUTPUT} ROOTS ${QUARVEL_SCHEMA_ROOTS} SCHEMAS ${schema_files})
if(stub_sources)
    add_library(orvane_stubs STATIC)
    quarvel_generated_sources(orvane_stubs ${stub_sources})
    target_link_libraries(orvane_stubs PUBLIC orvane_schemas rpcz)
else()
    add_library(orvane_stubs INTERFACE)
    target_link_libraries(orvane_stubs INTERFACE orvane_schemas rpcz)
endif()

# quarvel_schema_library(<name> FOLDER <folder>)
# A static library of the schemas below a folder of the caller (a test's or a benchmark's own schemas),
# with their messages and stubs; the folder is their root, and they may import the project's schemas.
function(quarvel_schema_library name)
    cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
    set(root ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(roots ${root} ${QUARVEL_SCHEMA_ROOTS})
    file(GLOB_RECURSE schemas CONFIGURE_DEPENDS ${root}/*.proto)
    set(import_flags)
    foreach(schema_root IN LISTS roots)
        list(APPEND import_flags -I ${schema_root})
    endforeach()
    set(sources)
    foreach(schema IN LISTS schemas)
        file(RELATIVE_PATH virtual_name ${root} ${schema})
        string(REGEX REPLACE "\\.proto$" "" stem ${virtual_name})
        set(outputs ${output}/${stem}.pb.cc ${output}/${stem}.pb.h)
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${output}
            COMMAND protobuf::protoc ${import_flags} --cpp_out=${output} ${virtual_name}
            DEPENDS ${schemas} ${schema_files} protobuf::protoc
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
            COMMENT "Schema ${virtual_name}"
            VERBATIM)
        list(APPEND sources ${outputs})
    endforeach()
    quarvel_schema_stubs(stubs OUTPUT ${output} ROOTS ${roots} SCHEMAS ${schemas})
    add_library(${name} STATIC)
    quarvel_generated_sources(${name} ${sources} ${stubs})
    target_compile_options(${name} PRIVATE -Wno-unused-parameter)
    target_include_directories(${name} PUBLIC ${output})
    target_link_libraries(${name} PUBLIC orvane_schemas rpcz)
endfunction()
