# Shell functions shared by the scripts that run the plug-in on a private X server, JACK server or
# PipeWire daemon (tests/hosts/jalv_latency_test.sh, tests/hosts/pipewire_filter_chain_test.sh,
# scripts/standalone_cpu.sh). Sourced, not run.

# Whether process $1 still runs; a zombie counts as gone: it has exited and only waits to be reaped.
alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# Stops process $1: first with signal $2 where one is given (the process's own way to quit,
# 10 s to do so), then SIGTERM (5 s), then SIGKILL; reaps it when it is this shell's child.
stop_pid() {
    local pid=$1 signal=${2:-}
    if [ -n "$signal" ]; then
        alive "$pid" && kill -"$signal" "$pid" 2>/dev/null
        for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
    fi
    alive "$pid" && kill "$pid" 2>/dev/null
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
}

# Polls a command until it succeeds, for at most $1 tenths of a second.
wait_for() {
    local tenths=$1; shift
    for _ in $(seq "$tenths"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "timed out waiting for: $*"
    return 1
}

# Whether the JACK port $1 exists, and whether port $1 is connected to port $2.
has_port() { jack_lsp | grep -qx "$1"; }
has_connection() { jack_lsp -c "$1" | grep -qx "   $2"; }

# Prints the end of every log in folder $1 that holds anything (for a run that failed). Returns 0
# whatever the last log held: it runs in an exit trap under `set -e`, before the folder is removed.
print_logs() {
    local log
    for log in "$1"/*.log; do
        if [ -s "$log" ]; then
            echo "---- $(basename "$log")"; tail -c 1500 "$log"; echo
        fi
    done
}

# Ends the session when the script exits: runs the function named $1 (which stops what the script
# started), prints the logs in $WORK if the script failed, and removes $WORK. INT and TERM exit.
end_session_on_exit() {
    SESSION_STOP=$1
    trap session_end EXIT
    trap 'exit 1' INT TERM
}

session_end() {
    local status=$?
    "$SESSION_STOP"
    if [ "$status" -ne 0 ]; then
        print_logs "$WORK"
    fi
    rm -rf "$WORK"
    exit "$status"
}

# install_missing COMMAND:PACKAGE...: installs with apt (as root, or with sudo) the package of every
# command that is not on the PATH, each package once.
install_missing() {
    local need=() pair sudo=""
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
    done
    [ ${#need[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${need[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        $(printf '%s\n' "${need[@]}" | sort -u) >/dev/null
}
