# Install rules: the VST3 and LV2 bundles, the Standalone application (installed as `vx7`),
# vx7-render, the man pages of both, a desktop entry with an icon for the Standalone, and the
# example PipeWire filter-chain config.
#
# VX7_INSTALL_SCOPE chooses where `cmake --install` puts them:
#   user    (default) prefix $HOME: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share
#   system            prefix /usr:  /usr/lib/vst3, /usr/lib/lv2, /usr/bin, /usr/share
# Those are the folders VST3 and LV2 hosts search and the shell's PATH holds. An explicit
# CMAKE_INSTALL_PREFIX (or `cmake --install --prefix`) moves the whole layout; the folders inside
# it stay those of the scope.
#
# Both layouts exist as install components named after the scope: the chosen one is what a plain
# `cmake --install` installs, the other only when asked for by name (`--component user`). The
# Debian package is always made from the `system` component (cmake/Packaging.cmake).

set(VX7_INSTALL_SCOPE "user" CACHE STRING
    "Where cmake --install puts VX-7: user (~/.vst3, ~/.lv2, ~/.local) or system (/usr)")
set_property(CACHE VX7_INSTALL_SCOPE PROPERTY STRINGS user system)
if(NOT VX7_INSTALL_SCOPE MATCHES "^(user|system)$")
    message(FATAL_ERROR "VX7_INSTALL_SCOPE must be user or system, not '${VX7_INSTALL_SCOPE}'")
endif()

# The prefix follows the scope until someone sets it: on the first configure, and whenever it
# still holds the default an earlier scope gave it.
if(VX7_INSTALL_SCOPE STREQUAL "user")
    if("$ENV{HOME}" STREQUAL "")
        message(FATAL_ERROR "VX7_INSTALL_SCOPE=user needs HOME, or an explicit CMAKE_INSTALL_PREFIX")
    endif()
    set(vx7_scope_prefix "$ENV{HOME}")
else()
    set(vx7_scope_prefix "/usr")
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED VX7_INSTALL_PREFIX_FROM_SCOPE AND CMAKE_INSTALL_PREFIX STREQUAL VX7_INSTALL_PREFIX_FROM_SCOPE))
    set(CMAKE_INSTALL_PREFIX "${vx7_scope_prefix}" CACHE PATH "Install prefix (follows VX7_INSTALL_SCOPE)" FORCE)
endif()
set(VX7_INSTALL_PREFIX_FROM_SCOPE "${vx7_scope_prefix}" CACHE INTERNAL "The prefix VX7_INSTALL_SCOPE last chose")

# Bundles and packages want world-readable folders whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VX7_DESKTOP_ID "audio.velmora.vx7")
set(VX7_STANDALONE_NAME "vx7")

#==============================================================================
# The man pages (vx7-render's and the Standalone's) carry the project's version and are
# compressed as Debian wants them (gzip -n: no name or time stamp inside, so the same page gives
# the same bytes).
set(vx7_man_dir "${CMAKE_BINARY_DIR}/packaging")
find_program(VX7_GZIP gzip REQUIRED)
set(vx7_man_pages "")
foreach(page vx7-render.1 ${VX7_STANDALONE_NAME}.1)
    configure_file("${CMAKE_SOURCE_DIR}/packaging/${page}.in" "${vx7_man_dir}/${page}" @ONLY)
    add_custom_command(
        OUTPUT "${vx7_man_dir}/${page}.gz"
        COMMAND "${VX7_GZIP}" -9 -n -c "${vx7_man_dir}/${page}" > "${vx7_man_dir}/${page}.gz"
        DEPENDS "${vx7_man_dir}/${page}"
        COMMENT "Compressing the ${page} man page")
    list(APPEND vx7_man_pages "${vx7_man_dir}/${page}.gz")
endforeach()
add_custom_target(vx7_man_pages ALL DEPENDS ${vx7_man_pages})

get_target_property(vx7_vst3_bundle VX7_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(vx7_lv2_bundle VX7_LV2 JUCE_PLUGIN_ARTEFACT_FILE)

#==============================================================================
# One layout, as install component `scope`; relative folders land under the install prefix.
function(vx7_install_layout scope vst3_dir lv2_dir bin_dir share_dir)
    set(where COMPONENT ${scope})
    if(NOT scope STREQUAL VX7_INSTALL_SCOPE)
        list(APPEND where EXCLUDE_FROM_ALL)
    endif()

    install(DIRECTORY "${vx7_vst3_bundle}" DESTINATION "${vst3_dir}" USE_SOURCE_PERMISSIONS ${where})
    install(DIRECTORY "${vx7_lv2_bundle}" DESTINATION "${lv2_dir}" USE_SOURCE_PERMISSIONS ${where})
    install(PROGRAMS "$<TARGET_FILE:VX7_Standalone>" DESTINATION "${bin_dir}" RENAME "${VX7_STANDALONE_NAME}" ${where})
    install(PROGRAMS "$<TARGET_FILE:vx7-render>" DESTINATION "${bin_dir}" ${where})
    install(FILES ${vx7_man_pages} DESTINATION "${share_dir}/man/man1" ${where})
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/${VX7_DESKTOP_ID}.svg"
            DESTINATION "${share_dir}/icons/hicolor/scalable/apps" ${where})
    # PipeWire's filter chain with VX-7 on the default microphone, for users to copy into their
    # PipeWire config (README: "VX-7 on a microphone in PipeWire").
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/vx7-clean-microphone.conf"
            DESTINATION "${share_dir}/doc/vx7/examples" ${where})
    # Learns the clean microphone's noise in one step and keeps it (same README section).
    install(PROGRAMS "${CMAKE_SOURCE_DIR}/packaging/vx7-learn-microphone" DESTINATION "${bin_dir}" ${where})

    # The desktop entry starts the program by its full path when the bin folder is the user's:
    # ~/.local/bin is not on every desktop session's PATH. It is written at install time, when
    # the prefix is known.
    if(scope STREQUAL "user")
        set(exec "\${CMAKE_INSTALL_PREFIX}/${bin_dir}/${VX7_STANDALONE_NAME}")
    else()
        set(exec "${VX7_STANDALONE_NAME}")
    endif()
    set(template "${CMAKE_SOURCE_DIR}/packaging/${VX7_DESKTOP_ID}.desktop.in")
    set(staged "${CMAKE_BINARY_DIR}/packaging/${scope}/${VX7_DESKTOP_ID}.desktop")
    install(CODE "
        file(READ \"${template}\" vx7_desktop)
        string(REPLACE \"@VX7_DESKTOP_EXEC@\" \"${exec}\" vx7_desktop \"\${vx7_desktop}\")
        file(WRITE \"${staged}\" \"\${vx7_desktop}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${share_dir}/applications\" TYPE FILE
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${staged}\")"
        ${where})

    # `cmake --install --strip` and the package strip the programs and the plug-in libraries;
    # install(TARGETS) would do that only for the files it installs itself.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            set(vx7_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
            file(GLOB_RECURSE vx7_plugin_libraries
                \"\${vx7_root}/${vst3_dir}/$<TARGET_PROPERTY:VX7,JUCE_PRODUCT_NAME>.vst3/*.so\"
                \"\${vx7_root}/${lv2_dir}/$<TARGET_PROPERTY:VX7,JUCE_PRODUCT_NAME>.lv2/*.so\")
            foreach(f IN LISTS vx7_plugin_libraries ITEMS
                    \"\${vx7_root}/${bin_dir}/${VX7_STANDALONE_NAME}\" \"\${vx7_root}/${bin_dir}/vx7-render\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${f}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()"
        ${where})

    if(scope STREQUAL "system")
        install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" DESTINATION "${share_dir}/doc/vx7" ${where})
    endif()
endfunction()

vx7_install_layout(user   .vst3    .lv2    .local/bin .local/share)
vx7_install_layout(system lib/vst3 lib/lv2 bin        share)

# Removes what the last `cmake --install` of this build folder installed (install_manifest.txt),
# and the plug-in bundles' own folders with it.
add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" "-DVX7_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
            -P "${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake"
    COMMENT "Removing the files listed in install_manifest.txt"
    VERBATIM)

include("${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake")

if(VX7_BUILD_TESTS)
    add_subdirectory(tests/install)
endif()
