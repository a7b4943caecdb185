#!/usr/bin/env bash
# The Debian package from end to end: its contents and conffiles, an installation into this
# machine, the installed relay started exactly as its systemd unit would start it (user, working
# directory, command line, umask) on a loopback port, a phone registering through it, a stop by
# the unit's stop signal, a reinstallation that keeps the administrator's files, removal (which
# keeps them) and purge (which deletes them). Nothing is left installed or running.
# Usage: run_package.sh PACKAGE.deb VERSION   (as root, inside a private network namespace)
set -uo pipefail

deb=$(realpath "${1:?package file}")
version=${2:?version}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/udp_ports.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/siprelay-package.XXXXXX")
relay_pid=
installed_here=0
failures=0

cleanup() {
    if [ -n "$relay_pid" ]; then
        kill -KILL "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
    fi
    if [ "$installed_here" -eq 1 ]; then
        dpkg --purge siprelay >/dev/null 2>&1 || echo "FAIL: could not purge siprelay"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check() {
    local what=$1
    shift
    "$@" >/dev/null 2>&1 || fail "$what"
}

# --- The package itself.
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/siprelay ./usr/bin/siprelay-pcap ./lib/systemd/system/siprelay.service \
    ./etc/siprelay/SipCfg.ini ./etc/logrotate.d/siprelay ./usr/share/doc/siprelay/README.md \
    ./usr/share/doc/siprelay/copyright ./usr/share/doc/siprelay/changelog.gz \
    ./usr/share/man/man8/siprelay.8.gz ./usr/share/man/man1/siprelay-pcap.1.gz; do
    grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done
grep -q "RegUsers.txt\|sip_log.txt" <<<"$contents" && fail "package ships a file the relay writes"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Package)" = siprelay ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q "libc6" || fail "no computed library dependencies"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = $'/etc/siprelay/SipCfg.ini\n/etc/logrotate.d/siprelay' ] ||
    fail "conffiles: $(cat "$work/control/conffiles")"
# What a Debian administrator checks first: lintian finds no error and no warning.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || {
        cat "$work/lintian.txt"
        fail "lintian"
    }
fi
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/siprelay" | grep -q "not stripped" && fail "siprelay is not stripped"
zcat "$work/root/usr/share/doc/siprelay/changelog.gz" | head -1 | grep -q "^siprelay ($version)" ||
    fail "the changelog's first entry is not version $version"
"$work/root/usr/bin/siprelay" --version | grep -qx "siprelay $version" ||
    fail "siprelay --version does not say $version"
# A HUP or systemctl reload stops the relay cleanly; the unit starts it again.
grep -qx "Restart=always" "$work/root/lib/systemd/system/siprelay.service" ||
    fail "the unit does not restart the relay after a HUP"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$work/root/lib/systemd/system/siprelay.service" ||
    fail "systemctl reload does not send the HUP"

if [ "$(id -u)" -ne 0 ]; then
    echo "package contents checked; installing needs root: skipped"
    exit $((failures > 0))
fi
if dpkg-query -W -f='${Status}' siprelay 2>/dev/null | grep -q "install ok installed"; then
    echo "siprelay is installed on this machine already: installation test skipped"
    exit $((failures > 0))
fi

# --- Installation.
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg.txt" 2>&1 || {
    cat "$work/dpkg.txt"
    fail "dpkg -i"
    exit 1
}
installed_here=1
check "system user siprelay" getent passwd siprelay
[ "$(stat -c %U "/var/lib/siprelay")" = siprelay ] || fail "/var/lib/siprelay not owned by siprelay"
[ "$(readlink /var/lib/siprelay/SipCfg.ini)" = /etc/siprelay/SipCfg.ini ] ||
    fail "SipCfg.ini is not linked into the working directory"
unit=/lib/systemd/system/siprelay.service
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit" >"$work/verify.txt" 2>&1 || {
        cat "$work/verify.txt"
        fail "systemd-analyze verify"
    }
fi

# --- The relay as the unit starts it, on a free loopback port set by "the administrator".
unit_value() { sed -n "s/^$1=//p" "$unit" | head -1; }
user=$(unit_value User)
group=$(unit_value Group)
directory=$(unit_value WorkingDirectory)
command=$(unit_value ExecStart)
stop_signal=$(unit_value KillSignal)
umask_value=$(unit_value UMask)
port=$(free_port) || exit 1
sed -i "s/^myPort = .*/myPort = $port/" /etc/siprelay/SipCfg.ini

(
    cd "$directory" && umask "$umask_value" &&
        exec setpriv --reuid="$user" --regid="$group" --init-groups -- $command
) >"$work/console.txt" 2>&1 &
relay_pid=$!
wait_bound 0.0.0.0 "$port" "$relay_pid" || {
    cat "$work/console.txt"
    fail "the installed relay did not start"
    exit 1
}
printf 'SEQUENTIAL\n1001;\n' >"$work/user.csv"
sipp "127.0.0.1:$port" -sf "$here/../sipp/register.xml" -inf "$work/user.csv" -key expires 600 \
    -i 127.0.0.20 -p 5062 -bind_local -m 1 -timeout 10s -timeout_error -nostdin \
    >"$work/sipp.txt" 2>&1 || fail "the phone's REGISTER was not answered 200 OK"
kill "-${stop_signal#SIG}" "$relay_pid"
wait "$relay_pid"
rc=$?
relay_pid=
[ "$rc" -eq 0 ] || fail "relay exit code $rc after $stop_signal, expected 0"
regs=/var/lib/siprelay/RegUsers.txt
grep -q "^1001, 127.0.0.20, 5062, 127.0.0.20, 5062, <sip:1001@127.0.0.1>, 600" "$regs" ||
    fail "RegUsers.txt lacks the phone: $(cat "$regs" 2>/dev/null)"
[ "$(stat -c %U "$regs")" = siprelay ] || fail "RegUsers.txt not written by siprelay"
[ "$(stat -c %a /var/lib/siprelay/sip_log.txt)" = 640 ] || fail "sip_log.txt readable by others"
tail -c 8 /var/lib/siprelay/sip_log.txt | grep -q "Close." || fail "the log does not end in Close."
grep -q "Ctrl-Shutdown event" "$work/console.txt" || fail "the stop signal was not the shutdown event"
# The metrics reach node_exporter's textfile folder through the link, readable by its user.
metrics=/var/lib/prometheus/node-exporter/siprelay.prom
[ -L "$metrics" ] || fail "no link $metrics"
grep -q '^siprelay_bindings 1$' "$metrics" 2>/dev/null ||
    fail "the metrics file lacks siprelay_bindings 1: $(head -c 300 "$metrics" 2>&1)"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- cat "$metrics" >/dev/null 2>&1 ||
    fail "the metrics file cannot be read by another user"
[ -f /usr/share/siprelay/siprelay-dashboard.json ] || fail "no Grafana dashboard in the package"

# --- Reinstalling keeps the administrator's configuration and the registrations.
before=$(cat "$regs")
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg2.txt" 2>&1 || fail "second dpkg -i"
grep -q "^myPort = $port\$" /etc/siprelay/SipCfg.ini || fail "reinstalling replaced SipCfg.ini"
[ "$(cat "$regs")" = "$before" ] || fail "reinstalling changed RegUsers.txt"

# --- Removing keeps them; purging deletes them.
dpkg -r siprelay >"$work/remove.txt" 2>&1 || fail "dpkg -r"
[ -f "$regs" ] || fail "removing deleted RegUsers.txt"
[ -f /etc/siprelay/SipCfg.ini ] || fail "removing deleted SipCfg.ini"
dpkg --purge siprelay >"$work/purge.txt" 2>&1 || fail "dpkg --purge"
installed_here=0
[ -e /var/lib/siprelay ] && fail "purging left /var/lib/siprelay"
[ -L /var/lib/prometheus/node-exporter/siprelay.prom ] && fail "purging left the metrics link"
[ -e /etc/siprelay ] && fail "purging left /etc/siprelay"
[ -e /usr/bin/siprelay ] && fail "purging left /usr/bin/siprelay"

if [ "$failures" -eq 0 ]; then
    echo "package: contents, install, service start, registration, stop, reinstall, remove, purge"
fi
[ "$failures" -eq 0 ]
