#!/usr/bin/env bash
# Runs real SIP peers (SIPp) through a started relay and checks what came out.
# Usage: run_scenario.sh RELAY_BINARY CASE
#   CASE: registration | phone_to_phone | phone_to_upstream | upstream_to_phones | through_proxy
#         | phone_to_phone_hop | calls_through_proxy_hop
# Every case has its own block of loopback addresses (127.0.N.x), so cases may run side by side;
# the relay's port is a free one picked at start. Every SIPp run is bounded by -m and -timeout.
set -uo pipefail

relay=$(realpath "${1:?relay binary}")
case_name=${2:?case name}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/udp_ports.sh"
source "$here/../support/bindings.sh"

# Calls per run and calls per second: low enough for the single-threaded relay on two cores,
# high enough to show datagrams lost under load. SIPP_CALLS and SIPP_RATE change them for a run
# by hand.
calls=${SIPP_CALLS:-200}
rate=${SIPP_RATE:-100}
if ! [[ "$calls" =~ ^[1-9][0-9]*$ && "$rate" =~ ^[1-9][0-9]*$ ]]; then
    echo "SIPP_CALLS and SIPP_RATE must be positive numbers"
    exit 2
fi
sipp_timeout=20s

work=$(mktemp -d "${TMPDIR:-/tmp}/sipp-${case_name}.XXXXXX")
relay_extra= # further SipCfg.ini lines of the case
declare -A live_pids # SIPp processes started here and not yet waited for
relay_pid=
failures=0

cleanup() {
    local pid
    # TERM first: Kamailio's main process then stops its workers, which a KILL would orphan.
    for pid in "${!live_pids[@]}" $relay_pid; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${!live_pids[@]}" $relay_pid; do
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
trap 'failures=$((failures + 1)); exit 1' INT TERM

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

write_config() {
    cat >"$work/SipCfg.ini" <<EOF
myIp1 = 127.0.0.1
myIp2 = 127.0.0.2
myPort = $relay_port
msIp1 = $ms_ip
msPort = $ms_port
outProxyAddr = $proxy_ip
outProxyPort = $proxy_port
$relay_extra
EOF
}

# Starts the relay in the work dir, its console going to console_N.txt, and waits until its
# socket is bound on every address at the relay's port.
relay_runs=0
start_relay() {
    relay_runs=$((relay_runs + 1))
    (cd "$work" && exec "$relay" >"console_$relay_runs.txt" 2>&1) &
    relay_pid=$!
    wait_bound 0.0.0.0 "$relay_port" "$relay_pid" && return 0
    fail "relay did not start on port $relay_port"
    cat "$work/console_$relay_runs.txt"
    exit 1
}

# Stops the relay as Ctrl-C would and expects an orderly exit with code 0.
stop_relay() {
    kill -INT "$relay_pid"
    local rc=0
    for _ in $(seq 100); do
        kill -0 "$relay_pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$relay_pid" 2>/dev/null; then
        fail "relay did not stop on SIGINT"
        kill -KILL "$relay_pid"
    fi
    wait "$relay_pid"
    rc=$?
    relay_pid=
    [ "$rc" -eq 0 ] || fail "relay exit code $rc, expected 0"
}

# Common SIPp options: own address and port, large socket buffers, bounded in time, statistics
# and unexpected messages traced to files named after the run.
sipp_opts() {
    local run=$1 ip=$2 port=$3
    echo "-i $ip -p $port -bind_local -mp $((port + 1000)) -buff_size 4194304" \
        "-timeout $sipp_timeout -timeout_error -nostdin" \
        "-trace_stat -stf $work/$run.stat.csv -trace_err -error_file $work/$run.err.log"
}

# Reads one cumulative column of the last line of a SIPp statistics file.
stat_value() {
    local file=$1 column=$2
    awk -F';' -v col="$column" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == col) c = i; next }
        { v = $c }
        END { print (c ? v : "missing") }' "$file"
}

# Checks a finished SIPp run: exit code 0, every call successful, nothing failed or unexpected.
check_sipp() {
    local run=$1 rc=$2 expected=$3
    local stat="$work/$run.stat.csv"
    [ "$rc" -eq 0 ] || fail "$run: sipp exit code $rc"
    if [ ! -s "$stat" ]; then
        fail "$run: no statistics file"
        return
    fi
    local ok failed unexpected
    ok=$(stat_value "$stat" 'SuccessfulCall(C)')
    failed=$(stat_value "$stat" 'FailedCall(C)')
    unexpected=$(stat_value "$stat" 'FailedUnexpectedMessage(C)')
    [ "$ok" = "$expected" ] || fail "$run: $ok successful calls, expected $expected"
    [ "$failed" = "0" ] || fail "$run: $failed failed calls"
    [ "$unexpected" = "0" ] || fail "$run: $unexpected unexpected messages"
    if [ -s "$work/$run.err.log" ]; then
        fail "$run: unexpected messages logged"
        head -40 "$work/$run.err.log"
    fi
    echo "$run: sipp rc=$rc, successful calls $ok of $expected"
}

# Runs SIPp in the foreground and checks it. Usage: run_sipp RUN CALLS IP PORT ARGS...
run_sipp() {
    local run=$1 expected=$2 ip=$3 port=$4
    shift 4
    # shellcheck disable=SC2046
    sipp $(sipp_opts "$run" "$ip" "$port") "$@" >"$work/$run.out" 2>&1 &
    local pid=$!
    live_pids[$pid]=1
    wait "$pid"
    local rc=$?
    unset "live_pids[$pid]"
    check_sipp "$run" "$rc" "$expected"
}

# Starts SIPp in the background (a UAS); finish_sipp waits for it and checks it.
declare -A bg_pid
start_sipp() {
    local run=$1 ip=$2 port=$3
    shift 3
    # shellcheck disable=SC2046
    sipp $(sipp_opts "$run" "$ip" "$port") "$@" >"$work/$run.out" 2>&1 &
    bg_pid[$run]=$!
    live_pids[$!]=1
    # The first INVITE must find the UAS listening.
    wait_bound "$ip" "$port" "$!" || fail "$run: sipp did not bind $ip:$port"
}

finish_sipp() {
    local run=$1 expected=$2
    local pid=${bg_pid[$run]}
    wait "$pid"
    local rc=$?
    unset "live_pids[$pid]"
    check_sipp "$run" "$rc" "$expected"
}

# Registers one user from IP:PORT with a short SIPp run, then the address is free again for
# the SIPp instance that will serve that user's calls.
register_one() {
    local user=$1 ip=$2 port=$3
    printf 'SEQUENTIAL\n%s;\n' "$user" >"$work/user_$user.csv"
    run_sipp "register_$user" 1 "$ip" "$port" "127.0.0.1:$relay_port" \
        -sf "$here/register.xml" -inf "$work/user_$user.csv" -key expires 3600 -m 1
}

# The relay flushes its traffic log with each datagram it logs, not with each line: the last
# "sned to" line of a run reaches the file with the next datagram or at the stop. Forwarded
# datagrams are therefore counted with the relay stopped, or right after a REGISTER answer.
sned_count() {
    grep -c "sned to" "$work/sip_log.txt" 2>/dev/null || true
}

# Expects the relay to have forwarded exactly N more datagrams since the count BEFORE, every
# one of them sent in full.
check_forwarded() {
    local what=$1 before=$2 expected=$3
    local now
    now=$(sned_count)
    [ $((now - before)) -eq "$expected" ] \
        || fail "$what: $((now - before)) forwarded datagrams, expected $expected"
    local failed_sends
    failed_sends=$(grep -c "sned to '.*', len=-" "$work/sip_log.txt" || true)
    [ "$failed_sends" -eq 0 ] || fail "$what: $failed_sends failed sends in sip_log.txt"
    echo "$what: $((now - before)) forwarded datagrams"
}

# Forwarded datagrams per call of uac_call.xml against uas_call.xml:
# INVITE, 100, 180, 200, ACK, BYE, 200.
per_call=7

case_registration() {
    local users=100
    {
        echo SEQUENTIAL
        for i in $(seq -w 1 $users); do echo "user$i;"; done
    } >"$work/users.csv"
    start_relay
    run_sipp register_all $users "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/register.xml" -inf "$work/users.csv" -key expires 3600 -m $users -r "$rate"
    local lines
    lines=$(bindings_of "$work" | grep -c .)
    [ "$lines" -eq $users ] || fail "the table holds $lines bindings after registering, expected $users"
    stop_relay

    # At start the relay echoes every binding that it reads back.
    start_relay
    stop_relay
    local echoed
    echoed=$(awk '/^read\(\)\.\.\.\r?$/ { on = 1; next } /^Server\(/ { on = 0 } on' \
        "$work/console_2.txt" | grep -c "^user[0-9]*, $phone_a_ip, $phone_a_port, $phone_a_ip, $phone_a_port, .*, 3600")
    [ "$echoed" -eq $users ] || fail "$echoed bindings echoed after restart, expected $users"
    echo "restart: $echoed bindings echoed"

    start_relay
    run_sipp unregister_half $((users / 2)) "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/register.xml" -inf "$work/users.csv" -key expires 0 -m $((users / 2)) -r "$rate"
    stop_relay
    lines=$(grep -c . "$work/RegUsers.txt")
    [ "$lines" -eq $((users / 2)) ] \
        || fail "RegUsers.txt holds $lines lines after unregistering, expected $((users / 2))"
    local last_removed first_kept
    last_removed=$(printf 'user%03d' $((users / 2)))
    first_kept=$(printf 'user%03d' $((users / 2 + 1)))
    grep -q "^$last_removed, " "$work/RegUsers.txt" && fail "$last_removed still bound"
    grep -q "^$first_kept, " "$work/RegUsers.txt" || fail "$first_kept no longer bound"
    [ "$(sned_count)" -eq 0 ] || fail "REGISTER answers must not be forwarded"
    echo "unregister: RegUsers.txt holds $lines lines"
}

case_phone_to_phone() {
    start_relay
    register_one 1002 "$phone_b_ip" "$phone_b_port"
    register_one 1001 "$phone_a_ip" "$phone_a_port"
    local before
    before=$(sned_count)
    start_sipp callee_1002 "$phone_b_ip" "$phone_b_port" -sf "$here/uas_call.xml" -m "$calls"
    run_sipp caller_1001 "$calls" "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call.xml" -s 1002 -key caller 1001 -m "$calls" -r "$rate"
    finish_sipp callee_1002 "$calls"
    stop_relay
    check_forwarded "phone to phone" "$before" $((calls * per_call))
}

case_phone_to_upstream() {
    start_relay
    register_one 1001 "$phone_a_ip" "$phone_a_port"
    local before
    before=$(sned_count)
    start_sipp upstream_server "$ms_ip" "$ms_port" -sf "$here/uas_call.xml" -m "$calls"
    run_sipp caller_1001 "$calls" "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call.xml" -s 2000 -key caller 1001 -m "$calls" -r "$rate"
    finish_sipp upstream_server "$calls"
    stop_relay
    check_forwarded "phone to unregistered user" "$before" $((calls * per_call))
}

case_upstream_to_phones() {
    start_relay
    register_one 1002 "$phone_b_ip" "$phone_b_port"
    local before
    before=$(sned_count)
    start_sipp callee_1002 "$phone_b_ip" "$phone_b_port" -sf "$here/uas_call.xml" -m "$calls"
    run_sipp upstream_to_1002 "$calls" "$ms_ip" "$ms_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call.xml" -s 1002 -key caller upstream -m "$calls" -r "$rate"
    finish_sipp callee_1002 "$calls"
    stop_relay
    check_forwarded "upstream server to registered phone" "$before" $((calls * per_call))

    # Started anew, so that each run's forwarded datagrams are counted with the relay stopped.
    start_relay
    before=$(sned_count)
    start_sipp outbound_proxy "$proxy_ip" "$proxy_port" -sf "$here/uas_call.xml" -m "$calls"
    run_sipp upstream_to_3000 "$calls" "$ms_ip" "$ms_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call.xml" -s 3000 -key caller upstream -m "$calls" -r "$rate"
    finish_sipp outbound_proxy "$calls"
    stop_relay
    check_forwarded "upstream server to unregistered user" "$before" $((calls * per_call))
}

# Starts Kamailio as the upstream server at ms_ip:ms_port from the configuration TEMPLATE of this
# folder, its @PROXY_IP@, @PROXY_PORT@ and @RELAY_PORT@ filled in (and what the further sed
# arguments fill in), and waits until it listens; its PID in proxy_pid. Skips the case (77)
# where Kamailio is not installed. Usage: start_kamailio TEMPLATE [sed arguments...]
start_kamailio() {
    local template=$1
    shift
    if ! command -v kamailio >/dev/null; then
        echo "kamailio not installed: skipped"
        exit 77
    fi
    sed -e "s/@PROXY_IP@/$ms_ip/" -e "s/@PROXY_PORT@/$ms_port/" -e "s/@RELAY_PORT@/$relay_port/" \
        "$@" "$here/$template" >"$work/kamailio.cfg"
    kamailio -f "$work/kamailio.cfg" -DD -E -m 32 -M 8 -P "$work/kamailio.pid" \
        >"$work/kamailio.txt" 2>&1 &
    proxy_pid=$!
    live_pids[$proxy_pid]=1
    wait_bound "$ms_ip" "$ms_port" "$proxy_pid" && return 0
    fail "kamailio did not start"
    cat "$work/kamailio.txt"
    return 1
}

# The upstream server is a real stateful proxy (Kamailio): a caller calls 1002 through it. The
# proxy's INVITE carries its Via above the caller's; the phone's answers repeat both and must go
# back to the proxy (the top Via), which passes them to the caller. Sent straight to the caller,
# they would leave the proxy's transactions unanswered until they time out.
case_through_proxy() {
    start_kamailio kamailio.cfg.in || return
    start_relay
    register_one 1002 "$phone_b_ip" "$phone_b_port"
    local proxied=$((calls / 10))
    start_sipp callee_1002 "$phone_b_ip" "$phone_b_port" -sf "$here/uas_call_via_proxy.xml" \
        -m "$proxied"
    run_sipp caller_via_proxy "$proxied" "$phone_a_ip" "$phone_a_port" "$ms_ip:$ms_port" \
        -sf "$here/uac_call.xml" -s 1002 -key caller 9001 -m "$proxied" -r 10
    finish_sipp callee_1002 "$proxied"
    stop_relay
    kill -TERM "$proxy_pid" 2>/dev/null
    wait "$proxy_pid" 2>/dev/null
    unset "live_pids[$proxy_pid]"
    # Every answer of the phone went to the proxy, none past it to the caller.
    local past
    past=$(grep -c "sned to '$phone_a_ip:" "$work/sip_log.txt" || true)
    [ "$past" -eq 0 ] || fail "$past datagrams sent past the proxy to the caller"
    grep -q "sned to '$ms_ip:$ms_port'" "$work/sip_log.txt" || fail "no answer went to the proxy"
    echo "through proxy: the phone's answers went to the proxy"
}

# The relay as a hop of its own (addVia, recordRoute): phones' calls to each other go as well as
# without the keys.
case_phone_to_phone_hop() {
    case_phone_to_phone
    local added
    added=$(grep -c ": forwarded as len=" "$work/sip_log.txt" || true)
    [ "$added" -gt 0 ] || fail "no datagram was forwarded with the relay's Via"
}

# The relay as a hop of its own behind a real stateful proxy (Kamailio) on a port of its own: a
# desk phone without rport (1001) calls a far end through the relay and the proxy, and each side
# ends the calls in turn; the ACK and the BYE follow the route set through both. Without the
# relay's Via the proxy would answer the phone at its Via port on the relay's address.
case_calls_through_proxy_hop() {
    local far_ip=127.0.$block.50 far_port=$((base + 50))
    start_kamailio kamailio_hop.cfg.in -e "s/@FAR_IP@/$far_ip/" -e "s/@FAR_PORT@/$far_port/" ||
        return
    start_relay
    register_one 1001 "$phone_a_ip" "$phone_a_port"
    local hop_calls=5
    start_sipp far_end "$far_ip" "$far_port" -sf "$here/uas_call_rr.xml" -m "$hop_calls"
    run_sipp caller_ends "$hop_calls" "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call_rr.xml" -s 3000 -key caller 1001 -m "$hop_calls" -r 5
    finish_sipp far_end "$hop_calls"
    start_sipp far_end_ends "$far_ip" "$far_port" -sf "$here/uas_call_bye_out.xml" -m "$hop_calls"
    run_sipp caller_ended "$hop_calls" "$phone_a_ip" "$phone_a_port" "127.0.0.1:$relay_port" \
        -sf "$here/uac_call_bye_in.xml" -s 3000 -key caller 1001 -m "$hop_calls" -r 5
    finish_sipp far_end_ends "$hop_calls"
    stop_relay
    kill -TERM "$proxy_pid" 2>/dev/null
    wait "$proxy_pid" 2>/dev/null
    unset "live_pids[$proxy_pid]"
    # Nothing went to the phone's Via port on the relay's address, and the relay answered
    # nothing itself but the REGISTER.
    grep -q "sned to '127.0.0.1:$phone_a_port'" "$work/sip_log.txt" &&
        fail "a datagram went to the relay's address at the phone's port"
    grep -q "answered 48" "$work/sip_log.txt" && fail "the relay answered a loop or too many hops"
    echo "calls through proxy with the relay's Via: both sides ended their calls"
}

# Addresses of the case: a block of its own, 127.0.N.x, and SIPp ports below the ephemeral
# range, so that neither the other cases nor a relay's free port can hold them.
case "$case_name" in
    registration) block=1 ;;
    phone_to_phone) block=2 ;;
    phone_to_upstream) block=3 ;;
    upstream_to_phones) block=4 ;;
    through_proxy) block=5 ;;
    phone_to_phone_hop) block=6 relay_extra=$'addVia = 1\nrecordRoute = 1' ;;
    calls_through_proxy_hop) block=7 relay_extra=$'addVia = 1\nrecordRoute = 1' ;;
    *)
        echo "unknown case: $case_name"
        exit 2
        ;;
esac
base=$((20000 + block * 100))
phone_a_ip=127.0.$block.20 # user 1001, or the user table of the registration case
phone_a_port=$((base + 60))
phone_b_ip=127.0.$block.21 # user 1002
phone_b_port=$((base + 62))
ms_ip=127.0.$block.30 # upstream server
ms_port=$((base + 80))
proxy_ip=127.0.$block.40 # outbound proxy
proxy_port=$((base + 70))
relay_port=$(free_port) || exit 1
write_config

"case_$case_name"

if [ "$failures" -eq 0 ]; then
    echo "$case_name: passed"
    exit 0
fi
echo "$case_name: $failures check(s) failed"
exit 1
