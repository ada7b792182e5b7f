# Runs fuzz_seeds where it cannot write every seed: once with a file in place of one harness's folder, once with the
# corpus folder under a file. Each run must end with 1 and name what it could not write; in the first the other
# harnesses' seeds are written all the same.
# Usage: cmake -DFUZZ_SEEDS=<program> -DWORK=<folder> -P CheckMissingSeeds.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(WRITE ${WORK}/corpus/audio_file "a file where the harness's folder belongs")

execute_process(COMMAND ${FUZZ_SEEDS} ${WORK}/corpus RESULT_VARIABLE result ERROR_VARIABLE errors)
string(REGEX MATCHALL "no seed audio_file/[^\n]*" missing "${errors}")
list(LENGTH missing count)
message(STATUS "one harness folder blocked: exit ${result}, ${count} audio_file seeds reported missing")
if(NOT result STREQUAL "1")
    message(FATAL_ERROR "fuzz_seeds ended with '${result}', not 1, when it could not write the audio_file seeds:\n${errors}")
endif()
if(count EQUAL 0)
    message(FATAL_ERROR "fuzz_seeds did not name the audio_file seeds it could not write:\n${errors}")
endif()
if(errors MATCHES "no seed (container|multisample_file|flat_bank|settings_file)/")
    message(FATAL_ERROR "fuzz_seeds reported seeds it could write as missing:\n${errors}")
endif()
foreach(written container/multisample flat_bank/compiled settings_file/saved rpcz_reply/ok-typed)
    if(NOT EXISTS ${WORK}/corpus/${written})
        message(FATAL_ERROR "the seed ${written} was not written beside the blocked folder")
    endif()
endforeach()

execute_process(COMMAND ${FUZZ_SEEDS} ${WORK}/corpus/audio_file/corpus RESULT_VARIABLE result ERROR_VARIABLE errors)
message(STATUS "corpus folder under a file: exit ${result}")
if(NOT result STREQUAL "1" OR NOT errors MATCHES "cannot make the corpus folder")
    message(FATAL_ERROR "fuzz_seeds ended with '${result}' when it could not make the corpus folder:\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
