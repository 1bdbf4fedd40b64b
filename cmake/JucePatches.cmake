# Fixes to the framework (its plug-in wrappers, its FFTW engine, its timer thread and value tree
# state), kept as patches in cmake/patches/ (each one says what it fixes and why) and applied at
# configure time to a copy of the affected modules in the build tree; the plug-in formats and the
# shared code's DSP, events and processors modules are built against that copy, the system's
# modules stay as they are. The patches are made for one
# framework version: any other is refused.

set(VX7_JUCE_PATCHED_VERSION 7.0.5)

file(STRINGS "${JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h" vx7_juce_version_lines
     REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) ")
set(vx7_juce_header_version "")
foreach(part MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
    string(REGEX MATCH "JUCE_${part} +([0-9]+)" _ "${vx7_juce_version_lines}")
    list(APPEND vx7_juce_header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN vx7_juce_header_version "." vx7_juce_header_version)

if(NOT JUCE_VERSION VERSION_EQUAL VX7_JUCE_PATCHED_VERSION
   OR NOT vx7_juce_header_version VERSION_EQUAL VX7_JUCE_PATCHED_VERSION)
    message(FATAL_ERROR
        "VX-7 patches the framework (cmake/patches/) for JUCE ${VX7_JUCE_PATCHED_VERSION}, "
        "but found JUCE ${JUCE_VERSION} (modules in ${JUCE_MODULES_DIR} say ${vx7_juce_header_version}). "
        "Build with JUCE ${VX7_JUCE_PATCHED_VERSION} (Debian 12's juce-modules-source), or bring the patches "
        "up to date for this version first.")
endif()

find_program(VX7_PATCH patch REQUIRED)

file(GLOB VX7_JUCE_PATCHES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/patches/*.patch")
list(SORT VX7_JUCE_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX7_JUCE_PATCHES})

set(VX7_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(VX7_PATCHED_MODULES juce_audio_plugin_client juce_audio_processors juce_dsp juce_events)

# The copy is made again whenever a patch or the framework's location changes.
set(vx7_patch_key "${JUCE_MODULES_DIR};${VX7_JUCE_PATCHED_VERSION}")
foreach(patch_file IN LISTS VX7_JUCE_PATCHES)
    file(SHA256 "${patch_file}" patch_hash)
    string(APPEND vx7_patch_key ";${patch_hash}")
endforeach()
string(SHA256 vx7_patch_key "${vx7_patch_key}")

set(vx7_patch_stamp "${VX7_PATCHED_JUCE_DIR}/applied.sha256")
set(vx7_previous_key "")
if(EXISTS "${vx7_patch_stamp}")
    file(READ "${vx7_patch_stamp}" vx7_previous_key)
endif()

if(NOT vx7_previous_key STREQUAL vx7_patch_key)
    file(REMOVE_RECURSE "${VX7_PATCHED_JUCE_DIR}")
    file(MAKE_DIRECTORY "${VX7_PATCHED_JUCE_DIR}/modules")

    foreach(module IN LISTS VX7_PATCHED_MODULES)
        file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${VX7_PATCHED_JUCE_DIR}/modules")
    endforeach()

    foreach(patch_file IN LISTS VX7_JUCE_PATCHES)
        execute_process(
            COMMAND "${VX7_PATCH}" -p1 --forward --batch --no-backup-if-mismatch
                    -d "${VX7_PATCHED_JUCE_DIR}/modules" -i "${patch_file}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)

        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${VX7_PATCHED_JUCE_DIR}")
            message(FATAL_ERROR "Could not apply ${patch_file} to the JUCE modules of ${JUCE_MODULES_DIR}:\n${patch_output}")
        endif()
    endforeach()

    # The copy keeps the originals' times; newer ones make the build recompile every wrapper
    # whenever the set of patches changes, a patch taken away included.
    file(GLOB_RECURSE vx7_copied_files "${VX7_PATCHED_JUCE_DIR}/modules/*")
    file(TOUCH_NOCREATE ${vx7_copied_files})

    file(WRITE "${vx7_patch_stamp}" "${vx7_patch_key}")
    list(LENGTH VX7_JUCE_PATCHES vx7_patch_count)
    message(STATUS "JUCE ${JUCE_VERSION}: ${vx7_patch_count} framework patches applied in ${VX7_PATCHED_JUCE_DIR}")
endif()

# The DSP module (the FFT engines behind juce::dsp::FFT), the events module (the timer thread) and
# the processors module (the value tree state) are compiled from the copy wherever they are
# linked; the headers they share with everything else are unchanged. Every plug-in wrapper
# compiles its sources from the copy, and its plug-in target finds the copied modules' headers
# before the system's.
function(vx7_use_patched_juce shared_code_target)
    foreach(module juce_dsp juce_events juce_audio_processors)
        get_target_property(module_sources ${module} INTERFACE_SOURCES)
        list(TRANSFORM module_sources REPLACE "^${JUCE_MODULES_DIR}/${module}/"
                                              "${VX7_PATCHED_JUCE_DIR}/modules/${module}/")
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${module_sources}")
    endforeach()

    _juce_get_platform_plugin_kinds(plugin_kinds)

    foreach(kind IN LISTS plugin_kinds)
        if(NOT TARGET ${shared_code_target}_${kind})
            continue()
        endif()

        get_target_property(sources juce_audio_plugin_client_${kind} INTERFACE_SOURCES)
        list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/juce_audio_plugin_client/"
                                       "${VX7_PATCHED_JUCE_DIR}/modules/juce_audio_plugin_client/")
        set_property(TARGET juce_audio_plugin_client_${kind} PROPERTY INTERFACE_SOURCES "${sources}")
        target_include_directories(${shared_code_target}_${kind} BEFORE PRIVATE "${VX7_PATCHED_JUCE_DIR}/modules")
    endforeach()
endfunction()
