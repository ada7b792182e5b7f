# Replays a kept input of sound_library_model against lists of its operations that no longer fit it: an operation
# it does not hold, and no line for it at all. Each replay must end with 1 and say why; with its own line it passes.
# Usage: cmake -DREPLAY=<sound_library_model_replay> -DKEPT=<regressions folder> -DWORK=<folder> -P CheckKeptOperations.cmake
set(input move-through-a-symbolic-link--links-to-a-library-sound-moved)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/kept)
file(COPY ${KEPT}/sound_library_model/${input} DESTINATION ${WORK}/kept)

function(replay list expected_result expected_message)
    file(WRITE ${WORK}/kept.operations "${list}")
    execute_process(COMMAND ${REPLAY} ${WORK}/kept RESULT_VARIABLE result ERROR_VARIABLE errors)
    message(STATUS "list '${list}': exit ${result}")
    if(NOT result STREQUAL "${expected_result}" OR NOT errors MATCHES "${expected_message}")
        message(FATAL_ERROR "the replay ended with '${result}' (not ${expected_result}) without '${expected_message}':\n${errors}")
    endif()
endfunction()

replay("${input}: (import) moving its sources\n" 0 "replaying")
replay("${input}: (object-info)\n" 1 "no longer holds the operation '\\(object-info\\)'")
replay("${input}: (import) moving its sources\n${input}: (second) of rename\n" 1 "no longer holds the operation")
replay("another-input: (import)\n" 1 "has no operations listed")
