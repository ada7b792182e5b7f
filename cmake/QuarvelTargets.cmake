# Helpers that build a library or a test executable from every source below a list of folders.

# quarvel_unity_build(<target>...): compile the targets' sources in batches, one translation unit per batch, so
# that the framework's headers and their inline code are compiled once a batch instead of once a file. Files of
# one batch share a translation unit: names at file scope (also in anonymous namespaces) must not clash.
set(QUARVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit in unity-built targets (0: no unity build)")
function(quarvel_unity_build)
    if(QUARVEL_UNITY_BATCH_SIZE LESS_EQUAL 0)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARVEL_UNITY_BATCH_SIZE})
        # A fixture type in an anonymous namespace is fine in its own file, not worth a warning in a batch.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endforeach()
endfunction()

# quarvel_collect_sources(<out-var> <folder>...): every .cpp/.c below the folders, relative to the caller.
function(quarvel_collect_sources out)
    set(found)
    foreach(folder IN LISTS ARGN)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c)
        list(APPEND found ${sources})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# quarvel_test_executable(<name> FOLDERS <folder>... [EXCLUDE <folder>...] LIBRARIES <target>...)
# One GoogleTest executable from every source below the folders (less the excluded ones), registered with CTest.
function(quarvel_test_executable name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;EXCLUDE;LIBRARIES" ${ARGN})
    quarvel_collect_sources(sources ${ARG_FOLDERS})
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${excluded}/")
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    quarvel_unity_build(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
