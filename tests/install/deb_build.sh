#!/usr/bin/env bash
# Test fixture, not a test of its own: builds the Debian package with CPack into WORK (outside
# the build folder's own package output) and unpacks it there for the deb_* tests:
#   WORK/vx7_<version>-<revision>_<arch>.deb, WORK/root (dpkg-deb -x), WORK/control (dpkg-deb -e),
#   WORK/listing (dpkg-deb -c).
#
# Usage: deb_build.sh BUILD WORK

set -euo pipefail
BUILD=$1 WORK=$2
. "$(dirname "$0")/lib.sh"

for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/setup.sh installs dpkg-dev)"
done

rm -rf "$WORK"
mkdir -p "$WORK"

# CPack's installs of the `system` and `debian` components write their manifests into the build
# folder, where a real `cmake --install --component ...` keeps its own: leave those as they were.
for component in system debian; do
    manifest=$BUILD/install_manifest_$component.txt
    [ ! -e "$manifest" ] || cp -p "$manifest" "$WORK/manifest_$component.saved"
done
restore_manifests() {
    for component in system debian; do
        if [ -e "$WORK/manifest_$component.saved" ]; then
            mv "$WORK/manifest_$component.saved" "$BUILD/install_manifest_$component.txt"
        else
            rm -f "$BUILD/install_manifest_$component.txt"
        fi
    done
}
trap restore_manifests EXIT

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK" >"$WORK/cpack.log" 2>&1 \
    || { cat "$WORK/cpack.log"; die "cpack failed"; }
rm -rf "$WORK/_CPack_Packages"

debs=("$WORK"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "expected one .deb in $WORK, found: ${debs[*]}"

dpkg-deb -x "${debs[0]}" "$WORK/root"
dpkg-deb -e "${debs[0]}" "$WORK/control"
dpkg-deb -c "${debs[0]}" >"$WORK/listing"
echo "built and unpacked $(basename "${debs[0]}")"
