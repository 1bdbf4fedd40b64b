#!/usr/bin/env bash
# Guards `cmake --install` for one scope (user or system): every file lands where the README's
# Install section says, and nothing else; the programs and bundles are the built ones with the
# right modes; the installed vx7-render runs; the desktop entry starts the installed Standalone
# and validates; --strip strips; and cmake/Uninstall.cmake removes all of it again.
#
# The build's own scope is installed with a plain `cmake --install`, the other one by its
# component name, so both ways of choosing are covered. Everything goes into a temporary prefix.
#
# Usage: install_layout_test.sh BUILD SOURCE SCOPE CONFIGURED_SCOPE VERSION
#                               VST3_BUNDLE LV2_BUNDLE STANDALONE RENDER

set -euo pipefail
BUILD=$1 SOURCE=$2 SCOPE=$3 CONFIGURED_SCOPE=$4 VERSION=$5
VST3_BUNDLE=$6 LV2_BUNDLE=$7 STANDALONE=$8 RENDER=$9
. "$(dirname "$0")/lib.sh"

case "$SCOPE" in
    user)   VST3=.vst3    LV2=.lv2    BIN=.local/bin SHARE=.local/share ;;
    system) VST3=lib/vst3 LV2=lib/lv2 BIN=bin        SHARE=share ;;
    *)      die "unknown scope $SCOPE" ;;
esac

command -v desktop-file-validate >/dev/null || die "desktop-file-validate is missing (scripts/setup.sh installs desktop-file-utils)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-install-$SCOPE.XXXXXX")

# A plain `cmake --install` writes install_manifest.txt into the build folder, where the
# uninstall target looks for a real installation's list: keep that one as it was.
if [ "$SCOPE" = "$CONFIGURED_SCOPE" ]; then
    MANIFEST=$BUILD/install_manifest.txt
    COMPONENT=()
else
    MANIFEST=$BUILD/install_manifest_$SCOPE.txt
    COMPONENT=(--component "$SCOPE")
fi
if [ -e "$MANIFEST" ]; then
    cp -p "$MANIFEST" "$WORK/manifest.saved"
fi

cleanup() {
    if [ -e "$WORK/manifest.saved" ]; then
        cp -p "$WORK/manifest.saved" "$MANIFEST"
    else
        rm -f "$MANIFEST"
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

install_into() {   # prefix, extra cmake --install arguments...
    local prefix=$1; shift
    cmake --install "$BUILD" "${COMPONENT[@]}" --prefix "$prefix" "$@" >"$WORK/install.log" 2>&1 \
        || { cat "$WORK/install.log"; die "cmake --install $* failed"; }
}

uninstall() {
    cmake -DVX7_MANIFEST="$MANIFEST" -P "$SOURCE/cmake/Uninstall.cmake" >"$WORK/uninstall.log" 2>&1 \
        || { cat "$WORK/uninstall.log"; die "cmake/Uninstall.cmake failed"; }
}

#==============================================================================
PREFIX=$WORK/prefix
install_into "$PREFIX"

{
    list_files_as "$VST3_BUNDLE" "$VST3/VX-7.vst3"
    list_files_as "$LV2_BUNDLE" "$LV2/VX-7.lv2"
    echo "$BIN/vx7"
    echo "$BIN/vx7-render"
    echo "$BIN/vx7-learn-microphone"
    echo "$SHARE/applications/audio.velmora.vx7.desktop"
    echo "$SHARE/icons/hicolor/scalable/apps/audio.velmora.vx7.svg"
    echo "$SHARE/man/man1/vx7-render.1.gz"
    echo "$SHARE/man/man1/vx7.1.gz"
    echo "$SHARE/doc/vx7/examples/vx7-clean-microphone.conf"
    if [ "$SCOPE" = system ]; then
        echo "$SHARE/doc/vx7/copyright"
    fi
} | LC_ALL=C sort >"$WORK/expected"
list_files "$PREFIX" >"$WORK/actual"
compare_lists "installed files" "$WORK/expected" "$WORK/actual"

# Programs and plug-in libraries executable, everything else plain; folders world-readable.
while read -r f; do
    mode=$(stat -c %a "$PREFIX/$f")
    if is_program "$PREFIX/$f"; then want=755; else want=644; fi
    expect_eq "mode of $f" "$want" "$mode"
done <"$WORK/actual"
while read -r d; do
    expect_eq "mode of folder $d" 755 "$(stat -c %a "$PREFIX/$d")"
done < <(cd "$PREFIX" && find . -mindepth 1 -type d -printf '%P\n')

cmp -s "$STANDALONE" "$PREFIX/$BIN/vx7" || fail "$BIN/vx7 is not the built Standalone"
cmp -s "$RENDER" "$PREFIX/$BIN/vx7-render" || fail "$BIN/vx7-render is not the built vx7-render"
cmp -s "$SOURCE/packaging/vx7-clean-microphone.conf" "$PREFIX/$SHARE/doc/vx7/examples/vx7-clean-microphone.conf" \
    || fail "the PipeWire example config is not packaging/vx7-clean-microphone.conf"
diff -r "$VST3_BUNDLE" "$PREFIX/$VST3/VX-7.vst3" >/dev/null || fail "the VST3 bundle differs from the built one"
diff -r "$LV2_BUNDLE" "$PREFIX/$LV2/VX-7.lv2" >/dev/null || fail "the LV2 bundle differs from the built one"

expect_eq "installed vx7-render --version" "vx7-render $VERSION" "$("$PREFIX/$BIN/vx7-render" --version)"

DESKTOP=$PREFIX/$SHARE/applications/audio.velmora.vx7.desktop
desktop-file-validate "$DESKTOP" || fail "desktop-file-validate rejects the desktop entry"
exec_line=$(sed -n 's/^Exec=//p' "$DESKTOP")
if [ "$SCOPE" = user ]; then
    expect_eq "desktop entry Exec (user: the installed program's full path)" "$PREFIX/$BIN/vx7" "$exec_line"
else
    expect_eq "desktop entry Exec (system: the program on PATH)" "vx7" "$exec_line"
fi
icon=$(sed -n 's/^Icon=//p' "$DESKTOP")
[ -f "$PREFIX/$SHARE/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon '$icon' is not installed"

for page in vx7-render.1.gz vx7.1.gz; do
    gzip -t "$PREFIX/$SHARE/man/man1/$page" || fail "the man page $page is not a valid gzip file"
done

#==============================================================================
# Uninstalling removes every file and both bundles; shared folders such as bin may stay.
uninstall
left=$(list_files "$PREFIX")
[ -z "$left" ] || fail "files left after uninstalling:"$'\n'"$left"
for bundle in "$VST3/VX-7.vst3" "$LV2/VX-7.lv2"; do
    [ ! -e "$PREFIX/$bundle" ] || fail "$bundle left after uninstalling"
done

#==============================================================================
# --strip: no symbol tables left in the programs and plug-in libraries, and they still run.
STRIPPED=$WORK/stripped
install_into "$STRIPPED" --strip
while read -r f; do
    if is_elf "$STRIPPED/$f"; then
        if readelf -S "$STRIPPED/$f" | grep -q '\.symtab'; then
            fail "$f is not stripped by --strip"
        fi
    fi
done < <(list_files "$STRIPPED")
expect_eq "stripped vx7-render --version" "vx7-render $VERSION" "$("$STRIPPED/$BIN/vx7-render" --version)"
uninstall
[ -z "$(list_files "$STRIPPED")" ] || fail "files left after uninstalling the stripped install"

finish
