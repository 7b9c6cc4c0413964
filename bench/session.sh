# Shared by bench/against-bare and bench/tick-cost; sourced from the project root.
#
#   bench_session SCRIPT ARGS...   installs and builds what the pollers need, then runs SCRIPT
#                   again inside a session bus of its own (XDG_RUNTIME_DIR a fresh folder),
#                   whose accessibility bus is started as a desktop's session starts it; there
#                   it returns, with a virtual X server up ($DISPLAY) and $tmp a folder that
#                   goes, with every program in $pids, when the script ends
#   start_poller NAME VALUE PACE [WRAPPER...]   a fresh simulator in $tmp/NAME (VALUE:
#                   constant or changing; PACE: the simulator's mode), and the program NAME
#                   names (panel, bare or floor; panel_2, say, for a second copy) polling it,
#                   started through WRAPPER when given; its process id in $pid_NAME once the
#                   first read command came
#   reads NAME      the read commands its simulator received so far
#   cpu_ns PID      every thread's processor time so far, from the scheduler
#   stop_pollers    ends every program started since the last stop

bench_session() {
    if [ -z "${TARN_BENCH_SESSION:-}" ]; then
        ensure_packages $base_packages xvfb dbus-daemon dbus-bin at-spi2-core ${bench_packages:-}
        configure build -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build build --target poll_panel bare_poll floor_poll tarn-boardsim >/dev/null
        runtime=$(mktemp -d)
        XDG_RUNTIME_DIR=$runtime TARN_BENCH_SESSION=1 exec dbus-run-session -- "$@"
    fi
    # Qt finds it registered and asks whether it is enabled: not without a screen reader.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null

    tmp=$(mktemp -d)
    pids=
    trap bench_cleanup EXIT
    trap 'exit 1' INT TERM
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$tmp/display" ] && break || sleep 0.1; done
    export DISPLAY=":$(cat "$tmp/display")" QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
}

bench_cleanup() {
    for pid in ${pids:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$tmp" "$XDG_RUNTIME_DIR"
}

cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'
}

reads() { grep -c '^< adc_get' "$tmp/$1/sim.out" || true; }

start_poller() {
    poller=$1
    rm -rf "${tmp:?}/$poller" && mkdir -p "$tmp/$poller/dev"
    case $2 in
    constant) value="--value 0=512" ;;
    changing) value=--ramp ;;
    esac
    build/boardsim/tarn-boardsim --link "$tmp/$poller/dev/ttyACM0" $value --mode "$3" \
        </dev/null >"$tmp/$poller/sim.out" 2>&1 &
    pids="$pids $!"
    for _ in $(seq 100); do [ -L "$tmp/$poller/dev/ttyACM0" ] && break || sleep 0.05; done
    shift 3
    case ${poller%_*} in
    panel) "$@" build/bench/poll_panel "$tmp/$poller" >"$tmp/$poller/out" 2>&1 & ;;
    *) "$@" build/bench/"${poller%_*}_poll" "$tmp/$poller/dev/ttyACM0" >"$tmp/$poller/out" 2>&1 & ;;
    esac
    pids="$pids $!"
    eval "pid_$poller=$!"
    # Under valgrind the first tick comes only once the window is up: up to half a minute.
    for _ in $(seq 600); do [ "$(reads "$poller")" -gt 0 ] && break || sleep 0.05; done
}

stop_pollers() {
    kill $pids 2>/dev/null || true
    wait $pids 2>/dev/null || true
    pids=
}
