# Fixes carried on top of the system's JUCE. The VST3 wrapper is compiled from a copy of
# juce_audio_plugin_client in the build tree with cmake/patches/juce-vst3-private-data-size.patch applied;
# every other module, and every other format, still comes from JUCE_MODULES_DIR. A patch that no longer
# applies exactly (another JUCE version) stops the configure step.
function(orvel_patch_juce)
    find_program(ORVEL_PATCH_PROGRAM patch)
    if(NOT ORVEL_PATCH_PROGRAM)
        message(FATAL_ERROR "The 'patch' program is needed to patch JUCE's VST3 wrapper (Debian package: patch)")
    endif()

    set(ORVEL_JUCE_PATCHED_DIR "${PROJECT_BINARY_DIR}/juce-patched")
    set(ORVEL_VST3_WRAPPER_PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-private-data-size.patch")
    set(client "${ORVEL_JUCE_PATCHED_DIR}/juce_audio_plugin_client")
    set(wrapper "VST3/juce_VST3_Wrapper.cpp")
    set(original "${JUCE_MODULES_DIR}/juce_audio_plugin_client/${wrapper}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${ORVEL_VST3_WRAPPER_PATCH}" "${original}")

    # The wrapper includes its neighbours by relative paths, so the module stands beside it, as links to
    # the system's files rather than copies: a header reached both ways is then one file, which Clang's
    # `#pragma once` tells by the file itself, not by its contents as GCC does.
    set(module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    file(MAKE_DIRECTORY "${client}/VST3")
    file(GLOB entries RELATIVE "${module}" "${module}/*" "${module}/VST3/*")
    foreach(entry IN LISTS entries)
        if(entry STREQUAL "VST3" OR entry STREQUAL wrapper)
            continue()
        endif()
        if(EXISTS "${client}/${entry}" AND NOT IS_SYMLINK "${client}/${entry}")
            file(REMOVE_RECURSE "${client}/${entry}") # a copy left by an earlier configure
        endif()
        file(CREATE_LINK "${module}/${entry}" "${client}/${entry}" SYMBOLIC)
    endforeach()

    # Patched in a staging file, which replaces the compiled one only when it differs, so a configure
    # does not rebuild the wrapper. JUCE's files have CRLF line endings; the patch is written for LF.
    set(staged "${ORVEL_JUCE_PATCHED_DIR}/staging/juce_VST3_Wrapper.cpp")
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${staged}" "${text}")
    foreach(pass --dry-run "")
        execute_process(COMMAND "${ORVEL_PATCH_PROGRAM}" ${pass} --batch --forward --fuzz=0 --reject-file=-
                                --no-backup-if-mismatch "${staged}" "${ORVEL_VST3_WRAPPER_PATCH}"
                        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(failed)
            message(FATAL_ERROR "${ORVEL_VST3_WRAPPER_PATCH} no longer applies to ${original} "
                                "of JUCE ${JUCE_VERSION}. Check whether this JUCE still needs the fix, "
                                "then update or remove the patch.\n${out}")
        endif()
    endforeach()
    file(COPY_FILE "${staged}" "${client}/${wrapper}" ONLY_IF_DIFFERENT)

    # Each format's wrapper target compiles every client source (each guarded by its format's macro); only
    # the VST3 one is swapped for the copy.
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    set(vst3_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    list(FIND sources "${vst3_source}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "juce_audio_plugin_client_VST3 no longer compiles ${vst3_source}: "
                            "cmake/OrvelJucePatches.cmake cannot swap in the patched wrapper")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${client}/juce_audio_plugin_client_VST3.cpp")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    set(ORVEL_PATCHED_VST3_SOURCE "${client}/juce_audio_plugin_client_VST3.cpp" PARENT_SCOPE)
endfunction()
orvel_patch_juce()
