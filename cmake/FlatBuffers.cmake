# Compiles every .fbs schema below core/ with flatc into a header in the build tree, included by schema path
# ("Bank/PCM/FlatSampleBank.fbs" gives "Bank/PCM/FlatSampleBank_generated.h"). Targets that link
# orvane_flat_schemas get the headers' folder and the flatbuffers headers, and are built after the headers.

find_program(QUARVEL_FLATC flatc REQUIRED)
find_path(QUARVEL_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
set(QUARVEL_FLAT_SCHEMA_OUTPUT ${PROJECT_BINARY_DIR}/flatbuffers)

file(GLOB_RECURSE flat_schema_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.fbs)
set(flat_schema_headers)
foreach(schema IN LISTS flat_schema_files)
    file(RELATIVE_PATH virtual_name ${PROJECT_SOURCE_DIR}/core ${schema})
    cmake_path(GET virtual_name PARENT_PATH folder)
    cmake_path(GET virtual_name STEM stem)
    set(header ${QUARVEL_FLAT_SCHEMA_OUTPUT}/${folder}/${stem}_generated.h)
    add_custom_command(
        OUTPUT ${header}
        COMMAND ${QUARVEL_FLATC} --cpp -o ${QUARVEL_FLAT_SCHEMA_OUTPUT}/${folder} ${schema}
        DEPENDS ${schema} ${QUARVEL_FLATC}
        COMMENT "Flat schema ${virtual_name}"
        VERBATIM)
    list(APPEND flat_schema_headers ${header})
endforeach()

add_custom_target(orvane_flat_schema_headers DEPENDS ${flat_schema_headers})
add_library(orvane_flat_schemas INTERFACE)
add_dependencies(orvane_flat_schemas orvane_flat_schema_headers)
target_include_directories(orvane_flat_schemas INTERFACE ${QUARVEL_FLAT_SCHEMA_OUTPUT} ${QUARVEL_FLATBUFFERS_INCLUDE_DIR})
