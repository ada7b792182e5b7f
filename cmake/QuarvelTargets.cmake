# Helpers that build a library or a test executable from every source below a list of folders.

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
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
