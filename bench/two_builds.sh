# Shell functions of the benchmarks that measure two builds of scribreld
# against each other in one run (bench/api/etag_ab.sh,
# bench/memory/cpu_ab.sh); POSIX sh, sourced after the script has set
# server_cpus and pids.

# Starts the binary $2 in the directory $1 (its data in $1/data) on loopback
# port $3, kept to the cores $server_cpus, and waits up to 10 s for its
# health probe to answer.
start() {  # dir binary port
    (cd "$1" && exec taskset -c "$server_cpus" "$2" --host 127.0.0.1 --port "$3" --data-dir "$1/data" 2>"$1/server.log") &
    pids="$pids $!"
    tries=0
    until curl -fs "http://127.0.0.1:$3/api/health" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ]; then echo "server did not come up" >&2; cat "$1/server.log" >&2; exit 1; fi
        sleep 0.1
    done
}

# User + system CPU time of process $1 so far, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# $1 rounds of A (port $2, process $3) against B (port $4, process $5) in
# turn, which goes first alternating by round so that neither build always
# runs second. The script's `measure PORT PID` prints "requests/s cost";
# $6 names the cost's unit, $7 is a file for the rounds' figures. Prints
# each round, the medians, and the medians of the rounds' own ratios (each
# compares two runs a few seconds apart).
ab_rounds() {  # rounds port_a pid_a port_b pid_b unit file
    echo "| round | A req/s | B req/s | B/A | A CPU $6 | B CPU $6 | B/A |"
    echo "|---|---|---|---|---|---|---|"
    r=1
    while [ $r -le "$1" ]; do
        if [ $((r % 2)) -eq 1 ]; then
            a=$(measure "$2" "$3")
            b=$(measure "$4" "$5")
        else
            b=$(measure "$4" "$5")
            a=$(measure "$2" "$3")
        fi
        echo "$a $b" >>"$7"
        echo "$a $b" | awk -v r=$r '{printf "| %d | %s | %s | %.3f | %s | %s | %.3f |\n", r, $1, $3, $3 / $1, $2, $4, $4 / $2}'
        r=$((r + 1))
    done
    m1=$(cut -d' ' -f1 "$7" | median)
    m2=$(cut -d' ' -f2 "$7" | median)
    m3=$(cut -d' ' -f3 "$7" | median)
    m4=$(cut -d' ' -f4 "$7" | median)
    echo "$m1 $m2 $m3 $m4" | awk '{printf "| median | %s | %s | %.3f | %s | %s | %.3f |\n", $1, $3, $3 / $1, $2, $4, $4 / $2}'
    r1=$(awk '{print $3 / $1}' "$7" | median)
    r2=$(awk '{print $4 / $2}' "$7" | median)
    echo "| median of the rounds' B/A | | | $(printf %.3f "$r1") | | | $(printf %.3f "$r2") |"
}
