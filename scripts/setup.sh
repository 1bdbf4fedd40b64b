#!/usr/bin/env bash
# Installs what building and testing VX-7 needs, when it is missing (Debian 12, as root or
# with sudo). Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
    juce-modules-source pkg-config cmake ninja-build g++ ccache patch
    libfftw3-dev libgtest-dev libbenchmark-dev
    # the hardened readers of untrusted bytes: saved states (XML) and feedback replies (JSON)
    libexpat1-dev nlohmann-json3-dev
    xvfb xauth jalv jackd2 sndfile-tools sox espeak-ng
    # the headers of the Standalone's JACK device (libjack itself is opened at run time)
    libjack-jackd2-dev
    # synthetic mouse and key input for the host test that drives the plug-in's editor; xwininfo,
    # with which the Standalone's test sees its window come up
    libxtst-dev x11-utils
    # a small lilv host of our own for the LV2 control port test (lv2apply is in lilv-utils)
    liblilv-dev libsndfile1-dev
    # a real DAW for the host test: Ardour's headless session tools
    ardour
    # PipeWire's filter chain for its host test: the daemon and its tools (with the client
    # config), its modules (the filter chain, the adapter) and SPA plug-ins (audioconvert, the
    # dummy driver)
    pipewire-bin libpipewire-0.3-modules libspa-0.2-modules
    # the Debian package (cpack's helpers) and its tests: LV2 discovery, desktop entry and man
    # page checks, and libxss1, the one library the package recommends that nothing above pulls in
    dpkg-dev file lilv-utils desktop-file-utils man-db libxss1
)
command -v npm >/dev/null 2>&1 || packages+=(npm)
command -v python3 >/dev/null 2>&1 || packages+=(python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
