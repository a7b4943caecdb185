#!/usr/bin/env bash
# Two real soft phones (baresip, headless) register through a started relay, call each other,
# answer and hang up; then the relay's log and RegUsers.txt must show what the README says.
# Usage: run_calls.sh RELAY_BINARY [large|proxy]
# The phones use 127.0.9.21 and 127.0.9.22 (127.0.10.x with "large") and ports of their own (the
# relay holds its port on every address). Every wait is bounded; the whole run takes seconds.
# With "large" the phones turn on what offices turn on (video, SRTP with SDES crypto lines,
# every audio codec): their INVITE grows past 2,048 bytes, and the relay runs with
# maxDatagram = 65507.
# With "proxy" the upstream server is a real stateful proxy (Kamailio) on a port of its own and the
# relay a hop of its own (addVia, recordRoute): a far end (SIPp) calls Bob five times through the
# proxy and the relay, and hangs up; Bob answers as RFC 3261 says, by the top Via.
set -uo pipefail

relay=$(realpath "${1:?relay binary}")
mode=${2:-}
large=
[ "$mode" = large ] && large=large
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/udp_ports.sh"
source "$here/../support/bindings.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/baresip-calls.XXXXXX")
pids=() # processes started here, stopped by PID at the end
failures=0

cleanup() {
    local pid
    # TERM first: Kamailio's main process then stops its workers, which a KILL would orphan.
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ "$failures" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "kept for inspection: $work"
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Waits up to 10 s until FILE holds the fixed text.
wait_for() {
    local file=$1 text=$2
    for _ in $(seq 200); do
        grep -qaF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

expect() {
    local file=$1 text=$2
    wait_for "$file" "$text" || fail "$(basename "$file") lacks: $text"
}

relay_port=$(free_port) || exit 1

# What the large call changes: another block of addresses, the relay's limit, and the phones'
# codecs, video and media encryption.
net=127.0.9
relay_extra=
phone_modules=
account_params=";audio_codecs=PCMU"
if [ "$large" = large ]; then
    net=127.0.10
    relay_extra="maxDatagram = 65507"
    phone_modules=$(printf 'module %s.so\n' g722 g726 gsm l16 opus opus_multistream amr codec2 \
        mpa aptx vp8 vp9 fakevideo srtp)
    phone_modules+=$'\nvideo_source fakevideo,nil\nvideo_display fakevideo,nil'
    account_params=";mediaenc=srtp-mand"
fi
if [ "$mode" = proxy ]; then
    net=127.0.11
    relay_extra=$'addVia = 1\nrecordRoute = 1'
    command -v kamailio >/dev/null && command -v sipp >/dev/null ||
        { echo "kamailio or sipp not installed: skipped"; exit 77; }
fi

mkdir -p "$work/relay"
cat >"$work/relay/SipCfg.ini" <<EOF
myIp1 = 127.0.0.1
myPort = $relay_port
msIp1 = $net.30
msPort = 5080
outProxyAddr = $net.40
outProxyPort = 5090
$relay_extra
EOF
(cd "$work/relay" && exec "$relay" >console.txt 2>&1) &
relay_pid=$!
pids+=("$relay_pid")
wait_bound 0.0.0.0 "$relay_port" "$relay_pid" || { fail "relay did not start"; exit 1; }

# One phone: its own address, SIP and command ports; a 440 Hz sine as microphone and a silent
# bridge device as speaker (no sound card); no mwi module, which would flood SUBSCRIBEs. It
# registers with its expiry only in the Contact (;expires=60), as baresip does, and answers
# calls by itself.
start_phone() {
    local name=$1 user=$2 ip=$3 sip_port=$4 command_port=$5
    mkdir -p "$work/$name"
    cat >"$work/$name/config" <<EOF
poll_method epoll
net_interface $ip
sip_listen $ip:$sip_port
sip_transports udp
audio_player aubridge,silent
audio_alert aubridge,silent
audio_source ausine,440
ausrc_srate 48000
auplay_srate 48000
ausrc_channels 2
auplay_channels 2
rtp_ports 21000-21100
module_path /usr/lib/baresip/modules
module cons.so
module g711.so
module ausine.so
module aubridge.so
module_tmp account.so
module_app menu.so
cons_listen $ip:$command_port
$phone_modules
EOF
    echo "<sip:$user@127.0.0.1:$relay_port>;regint=60;answermode=auto$account_params" \
        >"$work/$name/accounts"
    baresip -f "$work/$name" >"$work/$name/out.txt" 2>&1 </dev/null &
    pids+=($!)
    eval "${name}_pid=$!"
}

# A command line typed into a phone's console, as its cons module reads it.
command_phone() {
    local ip=$1 command_port=$2 line=$3
    printf '%s\n' "$line" >"/dev/udp/$ip/$command_port"
}

# Waits up to 10 s until the relay's table holds the binding line.
expect_binding() {
    for _ in $(seq 200); do
        bindings_of "$work/relay" | grep -qxF -- "$1" && return 0
        sleep 0.05
    done
    fail "the table lacks: $1"
}

stop_relay() {
    kill -INT "$relay_pid"
    wait "$relay_pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "relay exit code $rc, expected 0"
}

# A far end calls Bob through Kamailio and the relay, five times; each call is answered by Bob,
# acknowledged and ended by the far end, every request of the dialog through both hops.
proxy_calls() {
    local here_sipp far_ip=$net.50 far_port=5050 calls=5
    here_sipp=$(cd "$here/../sipp" && pwd)
    sed -e "s/@PROXY_IP@/$net.30/" -e "s/@PROXY_PORT@/5080/" -e "s/@RELAY_PORT@/$relay_port/" \
        -e "s/@FAR_IP@/$far_ip/" -e "s/@FAR_PORT@/$far_port/" \
        "$here_sipp/kamailio_hop.cfg.in" >"$work/kamailio.cfg"
    kamailio -f "$work/kamailio.cfg" -DD -E -m 32 -M 8 -P "$work/kamailio.pid" \
        >"$work/kamailio.txt" 2>&1 &
    proxy_pid=$!
    pids+=("$proxy_pid")
    wait_bound "$net.30" 5080 "$proxy_pid" || { fail "kamailio did not start"; return; }
    start_phone bob 1002 $net.22 5072 5572
    expect "$work/bob/out.txt" "1002@127.0.0.1: {0/UDP/v4} 200 OK"
    expect_binding "1002, $net.22, 5072, $net.22, 5072, <sip:1002@127.0.0.1:$relay_port>, 60"
    sipp "$net.30:5080" -sf "$here_sipp/uac_call_rr.xml" -s 1002 -key caller 3000 \
        -i "$far_ip" -p "$far_port" -bind_local -mp 6050 -m "$calls" -r 1 -d 500 \
        -timeout 30s -timeout_error -nostdin -trace_stat -stf "$work/far.csv" \
        -trace_err -error_file "$work/far.err" >"$work/far.out" 2>&1
    local rc=$?
    local ok
    ok=$(awk -F';' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "SuccessfulCall(C)") c = i; next }
        { v = $c } END { print v }' "$work/far.csv" 2>/dev/null)
    [ "$rc" -eq 0 ] && [ "${ok:-0}" -eq "$calls" ] ||
        fail "far end: sipp rc=$rc, ${ok:-0} of $calls calls; $(head -c 600 "$work/far.err" 2>/dev/null)"
    echo "baresip called through Kamailio: ${ok:-0} of $calls calls"
    kill -INT "$bob_pid"
    wait "$bob_pid" 2>/dev/null
    # Kamailio's main process stops its workers on TERM; a KILL would leave them running.
    kill -TERM "$proxy_pid" 2>/dev/null
    wait "$proxy_pid" 2>/dev/null
    stop_relay
    local log="$work/relay/sip_log.txt"
    grep -qa "sned to '127.0.0.1:5080'" "$log" && fail "a datagram went to the relay's address at the proxy's port"
    grep -qa "answered 48" "$log" && fail "the relay answered a loop or too many hops"
    grep -qa "len=-1" "$log" && fail "a send failed: $(grep -a 'len=-' "$log")"
}

phone_calls() {
    start_phone alice 1001 $net.21 5071 5571
    start_phone bob 1002 $net.22 5072 5572

    # Both register through the relay; the expiry comes from their Contact parameter.
    expect "$work/alice/out.txt" "1001@127.0.0.1: {0/UDP/v4} 200 OK"
    expect "$work/bob/out.txt" "1002@127.0.0.1: {0/UDP/v4} 200 OK"
    expect_binding "1001, $net.21, 5071, $net.21, 5071, <sip:1001@127.0.0.1:$relay_port>, 60"
    expect_binding "1002, $net.22, 5072, $net.22, 5072, <sip:1002@127.0.0.1:$relay_port>, 60"

    # Alice calls Bob by his user name at the relay; Bob answers by himself.
    command_phone $net.21 5571 "/dial sip:1002@127.0.0.1:$relay_port"
    expect "$work/alice/out.txt" "Call established: sip:1002@127.0.0.1:$relay_port"
    expect "$work/bob/out.txt" "Call established: sip:1001@127.0.0.1:$relay_port"
    # The media flows between the phones themselves, past the relay.
    expect "$work/alice/out.txt" "incoming rtp for 'audio' established"
    expect "$work/bob/out.txt" "incoming rtp for 'audio' established"
    # Alice hangs up; Bob sees the call end. The relay adds no Record-Route, so the BYE, like the
    # ACK, goes from phone to phone by the dialog's Contact.
    command_phone $net.21 5571 "/hangup"
    expect "$work/alice/out.txt" "call: terminate call"
    expect "$work/bob/out.txt" "sip:1001@127.0.0.1:$relay_port: session closed"

    # A phone that quits un-registers (Contact ;expires=0): its binding goes.
    kill -INT "$alice_pid" "$bob_pid"
    wait "$alice_pid" "$bob_pid" 2>/dev/null
    for _ in $(seq 100); do
        [ -z "$(bindings_of "$work/relay")" ] && break
        sleep 0.05
    done
    [ -n "$(bindings_of "$work/relay")" ] &&
        fail "bindings left after the phones un-registered: $(bindings_of "$work/relay")"

    stop_relay

    # The log: the INVITE went to Bob's registered address, his answers came back to Alice by Via.
    log="$work/relay/sip_log.txt"
    expect "$log" "recv from '$net.21:5071', len="
    grep -qa "method=INVITE" "$log" || fail "no INVITE in the log"
    grep -qa "sned to '$net.22:5072', len=" "$log" || fail "INVITE not sent to Bob's binding"
    grep -qa "Found Via." "$log" || fail "Bob's answers were not routed by Via"
    grep -qa "sned to '$net.21:5071', len=" "$log" || fail "answers not sent to Alice"
    grep -qa "SIP/2.0 200 OK" "$log" || fail "no 200 OK in the log"
    grep -qa "len=-1" "$log" && fail "a send failed: $(grep -a 'len=-' "$log")"
    if [ "$large" = large ]; then
        invite_length=$(grep -a "method=INVITE" "$log" | head -1 |
            sed -n "s/.*', len=\([0-9]*\), method=INVITE.*/\1/p")
        [ "${invite_length:-0}" -gt 2048 ] ||
            fail "the INVITE has ${invite_length:-no} bytes, not more than 2048"
        echo "baresip large call: an INVITE of ${invite_length:-no} bytes"
    fi
    [ "$failures" -eq 0 ] && echo "baresip calls: registered, called, answered, hung up"
}

if [ "$mode" = proxy ]; then
    proxy_calls
else
    phone_calls
fi
[ "$failures" -eq 0 ]
