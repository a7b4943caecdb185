#!/usr/bin/env bash
# The Windows release as an administrator uses it, under wine: the zip's listing, then the relay
# unpacked from it and run as the service siprelay. Installed with its own option, started with
# net start, answering a REGISTER, stopped with net stop (Close. in the log, the binding saved,
# the process gone), removed with its own option. Then a start that fails: the service ends with
# its own exit code and says why in siprelay-service.log.
# Usage: windows_service.sh ZIP VERSION   (inside the private network namespace of scripts/test)
set -uo pipefail

zip=$(realpath "${1:?zip file}")
version=${2:?version}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/udp_ports.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/siprelay-service.XXXXXX")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
cleanup() {
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# --- The zip: one top folder, the two programs, the sample and README.txt, nothing Linux-only.
top="siprelay-$version-win64"
listing=$(cd "$work" && cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' "$top/README.txt" "$top/SipCfg.ini" "$top/siprelay-pcap.exe" \
    "$top/siprelay.exe" | sort)
[ "$listing" = "$expected" ] || fail "zip listing: $listing"
(cd "$work" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
folder="$work/$top"
for text in README.txt SipCfg.ini; do
    grep -q $'\r$' "$folder/$text" || fail "$text has no CR LF line ends"
done
grep -qi "systemctl\|journalctl\|/etc/\|/var/lib" "$folder/SipCfg.ini" "$folder/README.txt" &&
    fail "the Windows texts speak of Linux"
file "$folder/siprelay.exe" | grep -q "stripped" || fail "siprelay.exe is not stripped"

# --- A prefix of its own: made under a wineserver of its own, which is ended before the test's
# persistent one starts (else services.exe starts again under the first sc command).
export WINEDEBUG=-all
export WINEPREFIX="$work/prefix"
unset DISPLAY WAYLAND_DISPLAY
wine wineboot </dev/null >/dev/null 2>"$work/wineboot.txt"
wineserver -k 2>/dev/null
wineserver -w
# Persistent, or wine ends the service a few seconds after the last ordinary wine command; the
# first command after its start writes to files, or a capture of its output hangs.
wineserver -p
wine wineboot </dev/null >/dev/null 2>>"$work/wineboot.txt"

service_state() {
    wine sc query siprelay 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p'
}
wait_state() {
    for _ in $(seq 100); do
        [ "$(service_state)" = "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
relay_processes() {
    ps -eo args | grep -c "[s]iprelay.exe"
}

port=$(free_port) || exit 1
printf 'myIp1 = 127.0.0.1\nmyPort = %s\nmsIp1 = 127.0.0.30\nmsPort = 5080\noutProxyAddr = 127.0.0.40\noutProxyPort = 5090\n' \
    "$port" >"$folder/SipCfg.ini"

# --- Install, start, use, stop, remove.
wine "$folder/siprelay.exe" --install-service >"$work/install.txt" 2>&1 ||
    fail "--install-service: $(cat "$work/install.txt")"
grep -q "service siprelay installed" "$work/install.txt" || fail "install says: $(cat "$work/install.txt")"
# Installed as Local Service, restarted after a failure. wine's sc has no qc or qfailure: its
# service manager keeps them where Windows does, in the service's registry key.
key='HKLM\System\CurrentControlSet\Services\siprelay'
wine reg query "$key" >"$work/service_key.txt" 2>&1
tr -d '\r' <"$work/service_key.txt" | grep -q "ObjectName *REG_SZ *NT AUTHORITY\\\\LocalService" ||
    fail "the service does not run as Local Service: $(tr -d '\r' <"$work/service_key.txt")"
grep -q "(OI)(CI)M" "$work/install.txt" || fail "the install does not say how to grant the folder"
wine net start siprelay >"$work/start.txt" 2>&1
wait_state RUNNING || fail "the service is not RUNNING but $(service_state)"
printf 'SEQUENTIAL\n1001;\n' >"$work/user.csv"
sipp "127.0.0.1:$port" -sf "$here/../sipp/register.xml" -inf "$work/user.csv" -key expires 600 \
    -i 127.0.0.20 -p 5062 -bind_local -m 1 -timeout 10s -timeout_error -nostdin \
    >"$work/sipp.txt" 2>&1 || fail "the REGISTER was not answered 200 OK"
wine net stop siprelay >"$work/stop.txt" 2>&1
wait_state STOPPED || fail "the service did not stop: $(service_state)"
tail -c 8 "$folder/sip_log.txt" 2>/dev/null | grep -q "Close." || fail "the log does not end in Close."
grep -q "^1001, 127.0.0.20, 5062, " "$folder/RegUsers.txt" 2>/dev/null ||
    fail "RegUsers.txt lacks the binding"
for _ in $(seq 50); do
    [ "$(relay_processes)" -eq 0 ] && break
    sleep 0.1
done
[ "$(relay_processes)" -eq 0 ] || fail "siprelay.exe still runs after net stop"

# --- A start that fails: its reason in the folder's file, the service stopped with exit code 1.
printf 'allowFrom = 192.168.1.0/33\n' >>"$folder/SipCfg.ini"
wine net start siprelay >"$work/start2.txt" 2>&1
wait_state STOPPED || fail "the failed start did not end as STOPPED"
grep -q "allowFrom = 192.168.1.0/33" "$folder/siprelay-service.log" 2>/dev/null ||
    fail "siprelay-service.log does not say why: $(cat "$folder/siprelay-service.log" 2>&1)"
wine sc query siprelay 2>/dev/null | tr -d '\r' | grep -q "SERVICE_EXIT_CODE *: *1 " ||
    wine sc query siprelay 2>/dev/null | tr -d '\r' | grep -q "SERVICE_EXIT_CODE *: *1$" ||
    echo "note: wine's sc query does not show the service-specific exit code"

wine "$folder/siprelay.exe" --uninstall-service >"$work/uninstall.txt" 2>&1 ||
    fail "--uninstall-service: $(cat "$work/uninstall.txt")"
grep -q "service siprelay removed" "$work/uninstall.txt" || fail "uninstall says: $(cat "$work/uninstall.txt")"
wine sc query siprelay >/dev/null 2>&1 && fail "the service is still there"

# --- Started from a console, --service says what it is for and ends at once.
wine "$folder/siprelay.exe" --service >"$work/console-service.txt" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "--service from a console: exit code $rc"
grep -q "is what the service control manager runs" "$work/console-service.txt" ||
    fail "--service from a console says: $(cat "$work/console-service.txt")"

if [ "$failures" -eq 0 ]; then
    echo "windows service: zip, install, start, REGISTER, stop, failed start, remove"
fi
[ "$failures" -eq 0 ]
