#!/usr/bin/env bash
# Guards installing and removing the package: dpkg installs it into a private root with its own
# empty package database (the machine's own is never touched), lists exactly the packaged files
# as the package's, and purging it leaves the root as it was before, file for file, apart from
# dpkg's own records.
#
# Usage: deb_install_purge_test.sh WORK   (WORK as left by deb_build.sh)

set -euo pipefail
WORK=$1
. "$(dirname "$0")/lib.sh"

DEB=$(echo "$WORK"/*.deb)
[ -f "$DEB" ] || die "no package in $WORK"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx7-dpkg.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
TARGET=$SCRATCH/root

ADMIN=$TARGET/var/lib/dpkg
mkdir -p "$ADMIN/info" "$ADMIN/updates" "$ADMIN/triggers"
: >"$ADMIN/status"
: >"$ADMIN/available"

# The private database lists none of the dependencies: dpkg is told to go ahead without them.
dpkg_here() { dpkg --root="$TARGET" --force-depends --force-not-root "$@"; }
tree() { (cd "$TARGET" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort); }

tree >"$SCRATCH/tree-before"

dpkg_here -i "$DEB" >"$SCRATCH/dpkg-install.log" 2>&1 || { cat "$SCRATCH/dpkg-install.log"; die "dpkg -i failed"; }
expect_eq "status after installing" "install ok installed" "$(dpkg-query --admindir="$ADMIN" -W -f '${Status}' vx7)"

# dpkg's list of the package's files: every packaged file, each present in the root.
dpkg-query --admindir="$ADMIN" -L vx7 | while read -r p; do
    [ -d "$TARGET$p" ] || echo "${p#/}"
done | LC_ALL=C sort >"$SCRATCH/dpkg-files"
list_files "$WORK/root" >"$SCRATCH/packaged-files"
compare_lists "files dpkg registers" "$SCRATCH/packaged-files" "$SCRATCH/dpkg-files"
while read -r f; do
    cmp -s "$WORK/root/$f" "$TARGET/$f" || fail "/$f as installed differs from the package"
done <"$SCRATCH/packaged-files"

dpkg_here --purge vx7 >"$SCRATCH/dpkg-purge.log" 2>&1 || { cat "$SCRATCH/dpkg-purge.log"; die "dpkg --purge failed"; }
status=$(dpkg-query --admindir="$ADMIN" -W -f '${Status}' vx7 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "status after purging: $status"

tree >"$SCRATCH/tree-after"
changes=$(diff "$SCRATCH/tree-before" "$SCRATCH/tree-after" || true)
[ -z "$changes" ] || fail "the root is not as it was before installing:"$'\n'"$changes"

finish
