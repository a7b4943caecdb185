# UDP port helpers of the shell-driven tests. Sourced, not run.

# A UDP port that no socket holds now, on any address. The relay binds it a moment later; a
# clash then shows as a relay that never listens.
free_port() {
    local port hex
    for _ in $(seq 50); do
        port=$((40000 + RANDOM % 20000))
        hex=$(printf '%04X' "$port")
        if ! grep -q "^ *[0-9]*: [0-9A-F]*:$hex " /proc/net/udp; then
            echo "$port"
            return 0
        fi
    done
    echo "no free UDP port found" >&2
    return 1
}

# Waits up to 5 s until a UDP socket is bound to IP:PORT, as /proc/net/udp shows it (the
# address in network byte order read as a little-endian number) while process PID lives.
wait_bound() {
    local ip=$1 port=$2 pid=$3
    local a b c d
    IFS=. read -r a b c d <<<"$ip"
    local local_address
    local_address=$(printf '%02X%02X%02X%02X:%04X' "$d" "$c" "$b" "$a" "$port")
    for _ in $(seq 100); do
        if grep -q "^ *[0-9]*: $local_address " /proc/net/udp; then return 0; fi
        if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
        sleep 0.05
    done
    return 1
}
