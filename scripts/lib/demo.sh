# Sourced by scripts/run-demo and bench/desktop/run: the private home and the site simulator that the
# demo client runs against.

# demo_home DIR: DIR becomes the home of everything started from here on, so that a demo never touches
# a real account's files.
demo_home() {
    mkdir -p "$1/.config" "$1/run"
    chmod 700 "$1/run"
    export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_RUNTIME_DIR="$1/run"
}

# start_devsite BINARY PORT LOG: starts the site simulator in the background, its pid in DEVSITE_PID,
# and returns once it listens; fails with its log when it ends or stays silent for 10 s.
start_devsite() {
    "$1" --port "$2" >"$3" 2>&1 &
    DEVSITE_PID=$!
    for _ in $(seq 100); do
        grep -q 'listening on' "$3" && return 0
        kill -0 "$DEVSITE_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$3" >&2
    if grep -q 'cannot listen' "$3"; then
        echo "the site simulator could not listen on port $2: another program (another demo?) holds it;" \
            "KORVEX_DEMO_PORT picks another port" >&2
    else
        echo "the site simulator did not start" >&2
    fi
    return 1
}
