#!/usr/bin/env bash
# Guards the Debian package as built by CPack: its control fields (name, the project's version,
# architecture, maintainer, section, a short description) and changelog; no maintainer scripts and no
# conffiles; exactly the files the README's Install section names, owned by root with the right
# modes and matching md5sums; the bundles as built but stripped, with their entry points; and
# dependencies that cover every library the programs and plug-ins load, both those they link
# (each NEEDED library's package is in Depends, FFTW's among them) and those the framework opens
# itself with dlopen.
#
# Usage: deb_contents_test.sh WORK VERSION REVISION VST3_BUNDLE LV2_BUNDLE PACKAGING_SOURCE
# (WORK as left by deb_build.sh)

set -euo pipefail
WORK=$1 VERSION=$2 REVISION=$3 VST3_BUNDLE=$4 LV2_BUNDLE=$5 PACKAGING=$6
. "$(dirname "$0")/lib.sh"

DEB=$(echo "$WORK"/*.deb)
ROOT=$WORK/root
[ -f "$DEB" ] && [ -d "$ROOT" ] || die "no unpacked package in $WORK"
ARCH=$(dpkg --print-architecture)
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx7-deb-contents.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
field() { dpkg-deb -f "$DEB" "$1"; }

#==============================================================================
# Control fields.
expect_eq "Package" "vx7" "$(field Package)"
expect_eq "Version" "$VERSION-$REVISION" "$(field Version)"
expect_eq "Architecture" "$ARCH" "$(field Architecture)"
expect_eq "Section" "sound" "$(field Section)"
expect_eq "Priority" "optional" "$(field Priority)"
expect_eq "file name" "vx7_${VERSION}-${REVISION}_$ARCH.deb" "$(basename "$DEB")"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^\>\ ]+\>$ ]] || fail "Maintainer is not 'Name <address>': $(field Maintainer)"
[[ "$(field Homepage)" =~ ^https:// ]] || fail "Homepage is not an https address: $(field Homepage)"
# (sed reads to the end: under pipefail, head could make the writer die of SIGPIPE)
synopsis=$(field Description | sed -n 1p)
[ -n "$synopsis" ] && [ ${#synopsis} -le 80 ] || fail "the description's first line must be 1 to 80 characters: '$synopsis'"
[ "$(field Description | wc -l)" -gt 1 ] || fail "the description has no long part"
installed_kib=$(field Installed-Size)
content_kib=$(( $(find "$ROOT" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }') / 1024 ))
[ "$installed_kib" -ge "$content_kib" ] || fail "Installed-Size $installed_kib KiB is less than the $content_kib KiB of files"

# Nothing but the control file and the checksums: no maintainer scripts, no conffiles.
expect_eq "control archive members" "control md5sums" "$(ls "$WORK/control" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"

#==============================================================================
# Files: where the README says, nothing else, owned by root.
{
    list_files_as "$VST3_BUNDLE" "usr/lib/vst3/VX-7.vst3"
    list_files_as "$LV2_BUNDLE" "usr/lib/lv2/VX-7.lv2"
    printf '%s\n' usr/bin/vx7 usr/bin/vx7-render usr/bin/vx7-learn-microphone \
        usr/share/applications/audio.velmora.vx7.desktop \
        usr/share/icons/hicolor/scalable/apps/audio.velmora.vx7.svg \
        usr/share/man/man1/vx7-render.1.gz usr/share/man/man1/vx7.1.gz \
        usr/share/doc/vx7/copyright usr/share/doc/vx7/changelog.Debian.gz \
        usr/share/doc/vx7/examples/vx7-clean-microphone.conf
} | LC_ALL=C sort >"$SCRATCH/expected"
list_files "$ROOT" >"$SCRATCH/actual"
compare_lists "package contents" "$SCRATCH/expected" "$SCRATCH/actual"

not_root=$(awk '$2 != "root/root"' "$WORK/listing")
[ -z "$not_root" ] || fail "entries not owned by root/root:"$'\n'"$not_root"

while read -r f; do
    if is_program "$ROOT/$f"; then want=755; else want=644; fi
    expect_eq "mode of /$f" "$want" "$(stat -c %a "$ROOT/$f")"
done <"$SCRATCH/actual"

(cd "$ROOT" && md5sum --quiet -c "$WORK/control/md5sums") || fail "md5sums do not match the files"
expect_eq "files listed in md5sums" "$(cat "$SCRATCH/actual")" "$(awk '{ print $2 }' "$WORK/control/md5sums" | LC_ALL=C sort)"

#==============================================================================
# The bundles are the built ones, stripped: text files identical, libraries without symbol
# tables but with the entry points hosts look up.
check_bundle() {   # built bundle, packaged bundle, entry points...
    local built=$1 packaged=$2; shift 2
    local f
    while read -r f; do
        if is_elf "$built/$f"; then
            if readelf -S "$packaged/$f" | grep -q '\.symtab'; then
                fail "$packaged/$f is not stripped"
            fi
            local exported
            exported=$(nm -D --defined-only "$packaged/$f" | awk '{ print $3 }')
            for symbol in "$@"; do
                grep -qx "$symbol" <<<"$exported" || fail "$f does not export $symbol"
            done
        else
            cmp -s "$built/$f" "$packaged/$f" || fail "$packaged/$f differs from the built bundle's"
        fi
    done < <(list_files "$built")
}
check_bundle "$VST3_BUNDLE" "$ROOT/usr/lib/vst3/VX-7.vst3" GetPluginFactory ModuleEntry ModuleExit
check_bundle "$LV2_BUNDLE" "$ROOT/usr/lib/lv2/VX-7.lv2" lv2_descriptor lv2ui_descriptor
for program in vx7 vx7-render; do
    if readelf -S "$ROOT/usr/bin/$program" | grep -q '\.symtab'; then
        fail "/usr/bin/$program is not stripped"
    fi
done

#==============================================================================
# Dependencies. Package names, without versions or architectures, of one relation field.
names_in() {
    field "$1" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:[a-z0-9]+//; s/[[:space:]]//g' | sed '/^$/d' | LC_ALL=C sort -u
}
names_in Depends >"$SCRATCH/depends"
{ names_in Depends; names_in Recommends; } | LC_ALL=C sort -u >"$SCRATCH/depends+recommends"
{ names_in Depends; names_in Recommends; names_in Suggests; } | LC_ALL=C sort -u >"$SCRATCH/related"

# The packages on this machine that hold a library, found by its file name.
owners_of() {   # soname
    dpkg -S "*/$1" 2>/dev/null | grep -v '^diversion' | sed 's/: .*//' | tr ',' '\n' \
        | sed -E 's/:[a-z0-9]+$//; s/[[:space:]]//g' | sed '/^$/d' | LC_ALL=C sort -u
}

covered_by() {   # soname, file with the allowed package names, their fields, what the library is for
    local owners
    owners=$(owners_of "$1")
    if [ -z "$owners" ]; then
        fail "$1 ($4) is not installed on this machine: cannot tell which package provides it"
    elif [ -z "$(LC_ALL=C comm -12 <(echo "$owners") "$2")" ]; then
        fail "$1 ($4) comes from $(echo "$owners" | tr '\n' ' ')but the package names none of these in $3"
    fi
}

# Everything the ELF files link.
needed=$(while read -r f; do
             if is_elf "$ROOT/$f"; then
                 readelf -d "$ROOT/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
             fi
         done <"$SCRATCH/actual" | LC_ALL=C sort -u)
grep -qx 'libfftw3f.so.3' <<<"$needed" || fail "the binaries do not link FFTW (libfftw3f.so.3)"
for soname in $needed; do
    covered_by "$soname" "$SCRATCH/depends" Depends "linked"
done

# What the framework opens at run time: its X11 window system needs libX11 and libXext, uses
# the others when present; the Standalone's JACK device opens libjack.
for soname in libX11.so.6 libXext.so.6; do
    covered_by "$soname" "$SCRATCH/depends" Depends "opened for every window"
done
for soname in libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXss.so.1; do
    covered_by "$soname" "$SCRATCH/depends+recommends" "Depends or Recommends" "opened when present"
done
covered_by libjack.so.0 "$SCRATCH/related" "Depends, Recommends or Suggests" "the Standalone's JACK device"
grep -qx pipewire-bin "$SCRATCH/related" || fail "vx7-learn-microphone runs pw-cli, but the package names pipewire-bin nowhere"

# Every name in a relation field is a package this machine has: no misspelt names.
for relation in Depends Recommends Suggests; do
    while read -r alternatives; do
        [ -n "$alternatives" ] || continue
        found=""
        for name in $(tr '|' ' ' <<<"$alternatives" | sed -E 's/\([^)]*\)//g'); do
            if dpkg-query -W -f '${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
                found=$name
            fi
        done
        [ -n "$found" ] || fail "$relation: none of '$alternatives' is installed on the machine that built the package"
    done < <(field "$relation" | tr ',' '\n')
done

#==============================================================================
# The desktop entry starts the packaged program and names the packaged icon.
DESKTOP=$ROOT/usr/share/applications/audio.velmora.vx7.desktop
command -v desktop-file-validate >/dev/null || die "desktop-file-validate is missing (scripts/setup.sh installs desktop-file-utils)"
desktop-file-validate "$DESKTOP" || fail "desktop-file-validate rejects the desktop entry"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$DESKTOP")
[ -x "$ROOT/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', which is not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$DESKTOP")
cmp -s "$PACKAGING/$icon.svg" "$ROOT/usr/share/icons/hicolor/scalable/apps/$icon.svg" \
    || fail "the desktop entry's icon '$icon' is not the packaged one"

for page in vx7-render.1.gz vx7.1.gz; do
    zcat "$ROOT/usr/share/man/man1/$page" | sed -n 1p | grep -qF "\"VX-7 $VERSION\"" \
        || fail "the packaged man page $page does not carry version $VERSION"
done

# The changelog names the package's own version.
zcat "$ROOT/usr/share/doc/vx7/changelog.Debian.gz" >"$SCRATCH/changelog"
expect_eq "changelog version" "$VERSION-$REVISION" "$(dpkg-parsechangelog -l "$SCRATCH/changelog" -S Version)"
expect_eq "changelog source name" "vx7" "$(dpkg-parsechangelog -l "$SCRATCH/changelog" -S Source)"

finish
