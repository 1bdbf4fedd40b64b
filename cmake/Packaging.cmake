# The Debian package, built by CPack from the `system` install component (cmake/Install.cmake):
#   cd build && cpack            (or: cmake --build build --target package)
# gives build/vx7_<version>-<revision>_<arch>.deb. The version is the project's.
#
# Depends is computed: dpkg-shlibdeps reads what the programs and plug-in libraries link (FFTW,
# the codecs, curl, freetype, ALSA, the C++ runtime) and names the packages and versions that
# provide those libraries on the building machine. What the framework opens itself at run time
# with dlopen is invisible to it, and is named here instead:
#   libX11.so.6, libXext.so.6                    every window (required by the framework)
#   libXcursor, libXinerama, libXrandr, libXss   cursors, screen layout, screen saver (optional)
#   libjack.so.0                                 the Standalone's JACK device (optional)
# tests/install/deb_contents_test.sh checks that each of these is covered.

set(VX7_PACKAGE_MAINTAINER "VELMORA <packages@velmora.audio>" CACHE STRING
    "Maintainer field of the Debian package")
set(VX7_PACKAGE_REVISION "1" CACHE STRING "Debian revision of the package (the part after the version)")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vx7")
set(CPACK_PACKAGE_VENDOR "VELMORA")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "noise reduction plug-in for voice and instrument tracks (VST3, LV2, standalone)")
set(CPACK_PACKAGE_DESCRIPTION
"VX-7 cleans up a voice or instrument track in one insert: a learned-profile
spectral noise reducer, a dynamic resonance suppressor working on the same
spectra, a four-band equaliser and an output gain, with a latency-aligned dry
path as its bypass.

This package holds the VST3 plug-in (/usr/lib/vst3/VX-7.vst3), the LV2
plug-in (/usr/lib/lv2/VX-7.lv2), the standalone application (vx7) and
vx7-render, which cleans audio files from the command line.")
set(CPACK_PACKAGE_CONTACT "${VX7_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The system layout, and the files only the package has (component `debian`).
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};VX7;system;/"
    "${CMAKE_BINARY_DIR};VX7;debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VX7_PACKAGE_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VX7_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxss1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0, pipewire-bin")

# Debian wants a changelog beside the copyright file, compressed like the man pages. Its date is
# the configure time, or SOURCE_DATE_EPOCH when that is set (string(TIMESTAMP) reads it).
string(TIMESTAMP vx7_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in"
               "${CMAKE_BINARY_DIR}/packaging/changelog.Debian" @ONLY)
add_custom_command(
    OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz"
    COMMAND "${VX7_GZIP}" -9 -n -c "${CMAKE_BINARY_DIR}/packaging/changelog.Debian"
            > "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz"
    DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.Debian"
    COMMENT "Compressing the Debian changelog")
add_custom_target(vx7_debian_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz" DESTINATION share/doc/vx7
        COMPONENT debian EXCLUDE_FROM_ALL)

# No source packages: the build folders would end up in them.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
