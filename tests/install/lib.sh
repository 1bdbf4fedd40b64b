# Helpers shared by the install and package tests (sourced, not run).

# Every failed check is reported; the test fails at its end (or at the first `die`).
VX7_FAILURES=0

fail() {
    echo "FAIL: $*" >&2
    VX7_FAILURES=$((VX7_FAILURES + 1))
}

die() {
    echo "FAIL: $*" >&2
    exit 1
}

expect_eq() {   # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

finish() {
    if [ "$VX7_FAILURES" -ne 0 ]; then
        echo "$VX7_FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# Files and symbolic links under a folder, as sorted paths relative to it.
list_files() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

# The same list with every path prefixed: the files a bundle holds, named where they land.
list_files_as() {   # folder, prefix
    list_files "$1" | sed "s|^|$2/|"
}

is_elf() {
    [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

# A program: an ELF file, or a script with an interpreter line.
is_program() {
    is_elf "$1" || [ "$(head -c 2 "$1")" = "#!" ]
}

# Compares two sorted lists of paths; prints what only one of them has.
compare_lists() {   # what, expected-file, actual-file
    local missing extra
    missing=$(LC_ALL=C comm -23 "$2" "$3")
    extra=$(LC_ALL=C comm -13 "$2" "$3")
    [ -z "$missing" ] || fail "$1: missing files:"$'\n'"$missing"
    [ -z "$extra" ] || fail "$1: unexpected files:"$'\n'"$extra"
}
