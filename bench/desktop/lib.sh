# Sourced by the desktop benchmarks (bench/desktop/run, bench/desktop/upload_view), which set
#   build   the build directory (its korvex-desktop, tools and bench programs are used)
#   work    a scratch directory (logs go there)
#   port    the site simulator's port
# and have scripts/lib/demo.sh sourced. The client's pid is CLIENT_PID once start_client ran.

now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() { printf '%-58s %8s   (goal %s)\n' "$1" "$2" "$3"; }
# A figure beside its reference: LABEL CLIENT REFERENCE GOAL.
compare() {
    printf '%-58s %8s   MiniBrowser %s   %sx   (goal %s)\n' "$1" "$2" "$3" \
        "$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%.2f", a / b}')" "$4"
}
load() { echo "  machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2; }

# The simulator's controls: METHOD PATH [JSON BODY]; prints the answer's body.
site() {
    local body="${3:-}"
    exec 5<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
        "$1" "$2" "${#body}" "$body" >&5
    sed '1,/^\r$/d' <&5
    exec 5<&-
}

# The headless harness over the same data directory, started with start_harness: ID METHOD ARGS-JSON;
# the answer line in ANSWER (not printed: the harness's pipes do not reach a subshell).
start_harness() {
    coproc HARNESS { "$build/tools/bridge/korvex-bridge" --site-url "http://127.0.0.1:$port" 2>>"$work/harness.log"; }
    harness_pid=$HARNESS_PID
}
harness_call() {
    printf '{"id":%d,"method":"%s","args":%s}\n' "$1" "$2" "$3" >&"${HARNESS[1]}"
    while read -r ANSWER <&"${HARNESS[0]}"; do
        [[ "$ANSWER" == "{\"id\":$1,"* ]] && return
    done
    echo "the harness ended" >&2
    exit 1
}
# Ends the harness as a user's command ends: its input closed.
stop_harness() {
    local harness_in=${HARNESS[1]}
    exec {harness_in}>&-
    wait "$harness_pid" 2>/dev/null || true
}

# Signs the demo user in through a running harness: the client restores this session at every start.
sign_in() {
    harness_call 1 auth.Service.FetchCaptcha '[]'
    local key answer
    key="$(grep -o '"key":"[^"]*"' <<<"$ANSWER" | cut -d'"' -f4)"
    answer="$(site GET "/__dev/captcha?key=$key")"
    harness_call 2 auth.Service.Login "[\"demo\",\"demo123456\",true,\"$answer\",\"$key\"]"
    [[ "$ANSWER" == *'"success":true'* ]] || { echo "sign-in failed: $ANSWER" >&2; exit 1; }
}

# The client's window is the workbench (1200 x 700) once a point of it is neither black (not drawn yet)
# nor the window's own background (#0f172a): korvex_bench_paint_watch polls the X server for that every
# 2 ms.
watch_paint() { "$build/bench/korvex_bench_paint_watch" "$CLIENT_PID" "$@"; }
workbench_painted() { watch_paint 1200 600 400 >/dev/null; }

start_client() {
    "$client" >>"$work/client.log" 2>&1 &
    CLIENT_PID=$!
}
# Waits for a painted window (FUNCTION), failing when the client ends first.
await() {
    "$1" || { echo "the client ended" >&2; cat "$work/client.log" >&2; exit 1; }
}
processes() { echo "$1"; for c in $(pgrep -P "$1"); do processes "$c"; done; }
# Ends the client and waits for every process it started (WebKit's processes included), so that
# the next start does not share the machine with a copy still shutting down.
stop_client() {
    local p tree
    tree="$(processes "$CLIENT_PID")"
    kill -TERM "$CLIENT_PID"
    wait "$CLIENT_PID" 2>/dev/null || true
    for p in $tree; do
        while kill -0 "$p" 2>/dev/null; do sleep 0.05; done
    done
}
