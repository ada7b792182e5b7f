# Fails when the core library calls a function that places, removes, links, makes or syncs a file or folder and the
# sound_library_model harness does not define it (its wrappers make each such call a step: a kill, a pause and a
# failing call land there). The library's calls are its undefined symbols; a C++ call is taken for the C library's
# functions it makes, and one whose file calls no wrapper can see (a stream's open) fails too.
# Usage: cmake -DNM=<nm> -DLIBRARY=<liborvane_core.a> -DHARNESS=<sound_library_model_replay> [-DWITHOUT=<name>]
#              -P CheckWrappedCalls.cmake
# WITHOUT takes a wrapper out of the harness's list, so that a test can show the check failing.

# The C library's functions that change where files are, or sync them.
set(file_calls
    rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat remove rmdir mkdir mkdirat mknod mknodat
    mkfifo mkfifoat open open64 openat openat64 creat creat64 fsync fdatasync syncfs sync sync_file_range truncate
    truncate64 copy_file_range sendfile sendfile64 mkstemp mkstemp64 mkostemp mkostemp64 mkdtemp tmpfile tmpfile64
    syscall)
# Changes of the bytes or mode of a file the run opened itself: no step (writes count for failing-io).
set(content_calls write pwrite pwrite64 writev pwritev pwritev2 ftruncate ftruncate64 fchmod fallocate fallocate64
    posix_fallocate posix_fallocate64)

# C++ calls (demangled, as a regular expression) and the C library's functions they make.
set(cxx_calls
    "std::filesystem::rename\\(@rename"
    "std::filesystem::remove\\(@remove"
    "std::filesystem::remove_all\\(@remove,unlinkat"
    "std::filesystem::create_director(y|ies)\\(@mkdir"
    "std::filesystem::create_hard_link\\(@link"
    "std::filesystem::create_(directory_)?symlink\\(@symlink"
    "std::filesystem::copy(_file)?\\(@open,sendfile,copy_file_range"
    "std::filesystem::resize_file\\(@truncate"
    "Poco::File::remove\\(@unlink,rmdir"
    "Poco::File::(renameTo|moveTo)\\(@rename"
    "Poco::File::createFile\\(@open"
    "Poco::File::createDirector(y|ies)\\(@mkdir"
    "Poco::File::linkTo\\(@link,symlink"
    "Poco::File::copyTo\\(@open"
    "Poco::File::setSize\\(@truncate")
# Calls that may make a file by an open inside the C library, where no wrapper sees it (an ifstream only reads).
set(unseen_calls "std::basic_o?fstream<" "^fopen(64)?$" "^freopen(64)?$" "Poco::File(Output)?Stream::")

function(symbols file options result)
    execute_process(COMMAND ${NM} ${options} ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} ${options} ${file} ended with ${status}")
    endif()
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(names)
    foreach(line IN LISTS lines)
        # "<address> T name" or "         U name"; a versioned name loses its version.
        if(line MATCHES "^[0-9a-fA-F ]* [A-Za-z] (.+)$")
            string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
            list(APPEND names "${name}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${result} "${names}" PARENT_SCOPE)
endfunction()

symbols(${LIBRARY} "-u" called)
symbols(${LIBRARY} "-u;-C" called_demangled)
symbols(${HARNESS} "-g;--defined-only" wrapped)
if(WITHOUT)
    list(REMOVE_ITEM wrapped ${WITHOUT})
endif()

set(needed)
set(problems)
foreach(name IN LISTS called)
    list(FIND file_calls "${name}" index)
    if(index GREATER -1)
        list(APPEND needed "${name}@the library calls ${name}")
    endif()
endforeach()
foreach(name IN LISTS called_demangled)
    foreach(entry IN LISTS cxx_calls)
        string(REPLACE "@" ";" parts "${entry}")
        list(GET parts 0 pattern)
        list(GET parts 1 makes)
        if(name MATCHES "${pattern}")
            string(REPLACE "," ";" makes "${makes}")
            foreach(made IN LISTS makes)
                list(APPEND needed "${made}@the library calls ${name}, which calls ${made}")
            endforeach()
        endif()
    endforeach()
    foreach(pattern IN LISTS unseen_calls)
        if(name MATCHES "${pattern}")
            list(APPEND problems "the library calls ${name}, whose file calls no wrapper of the harness sees")
        endif()
    endforeach()
endforeach()

set(checked)
foreach(entry IN LISTS needed)
    string(REPLACE "@" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 why)
    list(FIND wrapped "${name}" index)
    if(index EQUAL -1)
        list(APPEND problems "${why}, which the harness does not wrap as a step")
    else()
        list(APPEND checked ${name})
    endif()
endforeach()
list(REMOVE_DUPLICATES checked)
list(SORT checked)
foreach(name IN LISTS called)
    list(FIND content_calls "${name}" index)
    if(index GREATER -1)
        list(APPEND content ${name})
    endif()
endforeach()
message(STATUS "wrapped as steps: ${checked}")
message(STATUS "no steps (changes of a file's bytes or mode): ${content}")
if(problems)
    list(REMOVE_DUPLICATES problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "file calls of the library that are no steps of sound_library_model:\n  ${problems}")
endif()
