# Shared by bench/against-bare and bench/tick-cost; sourced from the project root.
#
#   bench_session SCRIPT ARGS...   installs and builds what the pollers need, then runs SCRIPT
#                   again inside a session bus of its own (XDG_RUNTIME_DIR a fresh folder),
#                   whose accessibility bus is started as a desktop's session starts it; there
#                   it returns, with a virtual X server up ($DISPLAY) and $tmp a folder that
#                   goes, with every program in $pids, when the script ends
#   start_poller NAME VALUE PACE [WRAPPER...]   a fresh simulator in $tmp/NAME (VALUE:
#                   constant or changing; PACE: the simulator's mode), and the program NAME
#                   names (panel, bare or floor; headless, panellog, floorlog or pyserial,
#                   which log to $tmp/NAME/log.csv; panel_2, say, for a second copy) polling it,
#                   started through WRAPPER when given; its process id in $pid_NAME once the
#                   first read command came
#   reads NAME      the read commands its simulator received so far
#   rows NAME       the read rows in its log so far (0 without a log)
#   cpu_ns PID      every thread's processor time so far, from the scheduler
#   stop_pollers    ends every program started since the last stop
#   measure ROUND VALUE PACE PROGRAM...   $copies copies of each PROGRAM polling at once,
#                   each on a simulator of its own, started (and read) in turn first and last
#                   from one round to the next, over the same $seconds after a second to
#                   settle; a line for each PROGRAM: ROUND VALUE PACE PROGRAM, then its
#                   copies' mean read commands a second, share of one core (%) and log rows a
#                   second
#   $stats_awk      awk functions for the tables: median(a, n) and cell(a, n, unit, digits),
#                   "median (lowest to highest)", of a[1..n], which they sort

bench_session() {
    if [ -z "${TARN_BENCH_SESSION:-}" ]; then
        ensure_packages $base_packages xvfb dbus-daemon dbus-bin at-spi2-core ${bench_packages:-}
        configure build -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build build --target poll_panel bare_poll floor_poll floor_log headlesschild \
            tarn-boardsim >/dev/null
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

rows() { grep -c ',read,' "$tmp/$1/log.csv" 2>/dev/null || true; }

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
    dev=$tmp/$poller/dev/ttyACM0 log=$tmp/$poller/log.csv
    case ${poller%_*} in
    panel) "$@" build/bench/poll_panel "$tmp/$poller" >"$tmp/$poller/out" 2>&1 & ;;
    panellog) "$@" build/bench/poll_panel "$tmp/$poller" "$log" >"$tmp/$poller/out" 2>&1 & ;;
    floorlog) "$@" build/bench/floor_log "$dev" "$log" >"$tmp/$poller/out" 2>&1 & ;;
    pyserial) "$@" /usr/bin/python3 bench/pyserial_logger.py "$dev" "$log" >"$tmp/$poller/out" 2>&1 & ;;
    # The panel without a window, as tarn-usbio --headless runs it, numbering the ports under
    # the poller's folder; no display of any kind.
    headless) DISPLAY= WAYLAND_DISPLAY= "$@" build/tests/headlesschild "$tmp/$poller" \
        --headless --port 1 --log "$log" >"$tmp/$poller/out" 2>&1 & ;;
    *) "$@" build/bench/"${poller%_*}_poll" "$dev" >"$tmp/$poller/out" 2>&1 & ;;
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

measure() {
    m_round=$1 m_value=$2 m_pace=$3
    shift 3
    forward=$* backward=$(printf '%s\n' "$@" | tac | tr '\n' ' ')
    programs=
    for c in $(seq "$copies"); do
        case $(((m_round + c) % 2)) in
        0) for p in $forward; do programs="$programs ${p}_$c"; done ;;
        1) for p in $backward; do programs="$programs ${p}_$c"; done ;;
        esac
    done
    for p in $programs; do start_poller "$p" "$m_value" "$m_pace"; done
    sleep 1
    for p in $programs; do
        eval "c0_$p=\$(cpu_ns \$pid_$p) r0_$p=\$(reads $p) l0_$p=\$(rows $p)"
    done
    t0=$(date +%s.%N)
    sleep "$seconds"
    for p in $programs; do
        eval "c1_$p=\$(cpu_ns \$pid_$p) r1_$p=\$(reads $p) l1_$p=\$(rows $p)"
    done
    t1=$(date +%s.%N)
    stop_pollers
    for p in $programs; do
        eval "echo \${p%_*} \$((c1_$p - c0_$p)) \$((r1_$p - r0_$p)) \$((l1_$p - l0_$p))"
    done | awk -v t0="$t0" -v t1="$t1" -v round="$m_round" -v v="$m_value" -v m="$m_pace" \
        -v order="$forward" '
        { c[$1] += $2; r[$1] += $3; l[$1] += $4; n[$1]++ }
        END { t = t1 - t0
            k = split(order, names, " ")
            for (i = 1; i <= k; i++) { p = names[i]
                printf "%d %s %s %s %.2f %.4f %.2f\n", round, v, m, p, r[p] / n[p] / t,
                    c[p] / n[p] / 1e9 / t * 100, l[p] / n[p] / t } }'
}

stats_awk='
function sorted(a, n,   i, j, x) {
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x } }
function median(a, n) { sorted(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
function cell(a, n, unit, digits) {
    median(a, n)
    return sprintf("%." digits "f%s (%." digits "f to %." digits "f)", median(a, n), unit, a[1], a[n]) }
'
