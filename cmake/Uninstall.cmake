# Removes what one `cmake --install` installed: every file its manifest lists, then the folders
# of the plug-in bundles (VX-7.vst3, VX-7.lv2) that are left empty. Shared folders such as
# ~/.vst3, ~/.local/bin or share/applications stay, even when empty: other software may own them.
#
# Usage: cmake -DVX7_MANIFEST=<build>/install_manifest.txt -P cmake/Uninstall.cmake

if(NOT VX7_MANIFEST)
    message(FATAL_ERROR "VX7_MANIFEST (the install manifest to undo) is not set")
endif()
if(NOT EXISTS "${VX7_MANIFEST}")
    message(FATAL_ERROR "${VX7_MANIFEST} does not exist: nothing was installed from this build folder")
endif()

file(STRINGS "${VX7_MANIFEST}" installed)
set(bundles "")

foreach(path IN LISTS installed)
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        message(STATUS "Removing ${path}")
        file(REMOVE "${path}")
    endif()

    # The bundle that holds this file, if any: the innermost folder named like VX-7.vst3.
    if(path MATCHES "^(.*/[^/]+\\.(vst3|lv2))/")
        list(APPEND bundles "${CMAKE_MATCH_1}")
    endif()
endforeach()

list(REMOVE_DUPLICATES bundles)
foreach(bundle IN LISTS bundles)
    if(NOT IS_DIRECTORY "${bundle}")
        continue()
    endif()

    file(GLOB_RECURSE left LIST_DIRECTORIES false "${bundle}/*")
    if(left)
        message(STATUS "Keeping ${bundle}: it holds files this install did not put there")
        continue()
    endif()

    message(STATUS "Removing ${bundle}")
    file(REMOVE_RECURSE "${bundle}")
endforeach()
