# Shared by the scripts that run a private PipeWire daemon (tests/hosts/pipewire_filter_chain_test.sh,
# scripts/live_cost.sh): its config and the steps that wire its nodes by hand, there being no
# session manager. Source it after session_helpers.sh; the functions use RATE and WORK (a folder
# for their logs) from the caller. Every wait is bounded.

# private_daemon_config QUANTUM [MODULE...]: a headless daemon's pipewire.conf on standard output:
# no devices, no D-Bus, a dummy driver at RATE with a fixed quantum, the modules a client and a
# filter chain need, then the given module entries.
private_daemon_config() {
    local quantum=$1
    shift
    cat <<CONFIG
# A private headless daemon: no devices, a dummy driver, a fixed quantum.
context.properties = {
    core.daemon  = true
    core.name    = pipewire-0
    support.dbus = false
    default.clock.rate          = $RATE
    default.clock.allowed-rates = [ $RATE ]
    default.clock.quantum       = $quantum
    default.clock.min-quantum   = $quantum
    default.clock.max-quantum   = $quantum
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
$(for module in "$@"; do printf '    %s\n' "$module"; done)
]
context.objects = [
    {   factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            priority.driver = 20000
        }
    }
]
CONFIG
}

# The daemon and the clients the caller starts (it sets DAEMON_PID and adds to CLIENT_PIDS):
# stop_all stops the clients, then the daemon, each with a bounded wait and a hard kill after it.
DAEMON_PID=""
CLIENT_PIDS=()
stop_all() {
    local pid
    for pid in "${CLIENT_PIDS[@]}"; do stop_pid "$pid"; done
    CLIENT_PIDS=()
    if [ -n "$DAEMON_PID" ]; then stop_pid "$DAEMON_PID"; fi
    DAEMON_PID=""
}

pw() { timeout 10 "$@"; }

# node_id NAME: the global id of the node of that name (empty while there is none).
node_id() {
    pw pw-cli ls Node 2>/dev/null | awk -v name="node.name = \"$1\"" '
        /^\tid [0-9]+,/ { id = $2; sub(",", "", id) }
        index($0, name) { print id; exit }'
}
has_node() { [ -n "$(node_id "$1")" ]; }
has_port() { pw pw-link "$1" 2>/dev/null | grep -qx "$2"; }   # has_port -o|-i NODE:PORT

# dsp_ports NAME Input|Output CHANNELS POSITIONS: gives the node one float port per channel, as
# a session manager does before it links a stream.
dsp_ports() {
    pw pw-cli set-param "$(node_id "$1")" PortConfig "{ direction = $2, mode = dsp, monitor = false, control = false,
        format = { mediaType = audio, mediaSubtype = raw, format = F32P, rate = $RATE, channels = $3, position = [ $4 ] } }" \
        >>"$WORK/pw-cli.log"
}
link() { pw pw-link "$1" "$2" >>"$WORK/pw-link.log" 2>&1 || { echo "could not link $1 to $2"; exit 1; }; }
