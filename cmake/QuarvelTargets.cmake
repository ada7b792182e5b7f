# Helpers that build a library or a test executable from every source below a list of folders.

# quarvel_unity_build(<target>... [BATCH_SIZE <n>]): compile the targets' sources in batches, one translation unit
# per batch, so that the framework's headers and their inline code are compiled once a batch instead of once a file.
# Files of one batch share a translation unit: names at file scope (also in anonymous namespaces) must not clash.
# The batch files are written by this project rather than by CMake, which names the sources by absolute path: here
# they are named relative to the batch file, so a clone in another folder compiles the same text and reuses the
# compiler cache. Generated sources and sources with flags of their own are compiled alone.
# Every batch parses the same framework headers (several CPU-seconds each for the application's), so batches
# are large: a cold build on two cores compiles 32 library or test sources at a time in each job (with 16 library
# sources a batch, the core library spent about as long parsing headers as compiling its own code).
set(QUARVEL_LIBRARY_BATCH_SIZE 32 CACHE STRING "Sources per translation unit in unity-built libraries (0: no unity build)")
set(QUARVEL_TEST_BATCH_SIZE 32 CACHE STRING "Sources per translation unit in unity-built test programs")
# A discovered test's limit only catches a hang: a sanitizer tree, several times slower on a busy machine, gives a
# longer one.
set(QUARVEL_TEST_TIMEOUT 120 CACHE STRING "Seconds a discovered test may run before it counts as hung")
function(quarvel_unity_build)
    cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
    if(NOT DEFINED ARG_BATCH_SIZE)
        set(ARG_BATCH_SIZE ${QUARVEL_LIBRARY_BATCH_SIZE})
    endif()
    if(QUARVEL_LIBRARY_BATCH_SIZE LESS_EQUAL 0 OR ARG_BATCH_SIZE LESS_EQUAL 0)
        return()
    endif()
    foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
        # A fixture type in an anonymous namespace is fine in its own file, not worth a warning in a batch.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        # At the end of the folder, once every source and source property of the target is known.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL quarvel_write_unity_batches ${target} ${ARG_BATCH_SIZE})")
    endforeach()
endfunction()

function(quarvel_write_unity_batches target batch_size)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
    set(kept)
    set(batched)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        set(alone FALSE)
        if(NOT path MATCHES "\\.(cpp|cxx|cc)$")
            set(alone TRUE)
        endif()
        foreach(property GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                         INCLUDE_DIRECTORIES)
            get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
            if(value)
                set(alone TRUE)
            endif()
        endforeach()
        if(alone)
            list(APPEND kept ${source})
        else()
            list(APPEND batched ${path})
        endif()
    endforeach()

    set(index 0)
    set(count 0)
    set(content "")
    set(unity_sources)
    list(LENGTH batched total)
    foreach(path IN LISTS batched)
        file(RELATIVE_PATH relative ${unity_dir} ${path})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR total "${total} - 1")
        if(count EQUAL batch_size OR total EQUAL 0)
            set(unity_source ${unity_dir}/unity_${index}.cxx)
            # Rewritten only when its text changes, so a new configure rebuilds nothing by itself.
            file(CONFIGURE OUTPUT ${unity_source} CONTENT "${content}" @ONLY)
            list(APPEND unity_sources ${unity_source})
            math(EXPR index "${index} + 1")
            set(count 0)
            set(content "")
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${unity_sources})
endfunction()

# quarvel_test_code(<target>...): the targets hold test code, compiled at QUARVEL_TEST_OPTIMIZATION.
function(quarvel_test_code)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${QUARVEL_TEST_OPTIMIZATION})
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
    quarvel_test_code(${name})
    quarvel_unity_build(${name} BATCH_SIZE ${QUARVEL_TEST_BATCH_SIZE})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${QUARVEL_TEST_TIMEOUT})
endfunction()
