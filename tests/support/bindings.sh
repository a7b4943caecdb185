# The registration table of a relay's folder as the shell-driven tests read it. Sourced, not run.

# Prints the bindings a start in DIR would load, one line each in byte-wise order of the user:
# RegUsers.txt, then the whole lines of the journal beside it applied in order (a journal line
# whose expiry is 0 removes its user).
bindings_of() {
    local dir=$1 files=()
    [ -f "$dir/RegUsers.txt" ] && files+=("$dir/RegUsers.txt")
    [ -f "$dir/RegUsers.journal" ] && files+=("$dir/RegUsers.journal")
    [ ${#files[@]} -eq 0 ] && return 0
    awk -F', ' '
        { sub(/\r$/, "") }
        $0 == "" { next }
        FILENAME ~ /RegUsers\.journal$/ && $NF == "0" { delete table[$1]; next }
        { table[$1] = $0 }
        END { for (user in table) print table[user] }' "${files[@]}" | LC_ALL=C sort
}
