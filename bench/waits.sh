#!/bin/bash
# bench/waits.sh: the waits of a run side by side, in one run of this
# script: the fixed waits of a radio TNC (BOXGET_FIXED_WAITS=1, the
# program's behaviour before its waits were fitted to the line) against the
# waits that fit the line, on
#   fbb N   the real FBB 7 over telnet: (tests/peers/fbb), N messages read
#           (0: a run with no new mail), against a plain client that sends
#           each command the moment the prompt has come (bench/plain_client.py):
#           the BBS's own answer time;
#   sim K   the simulator's every kind on loopback, BPQ over telnet:, the
#           others over tcp: (direct line): the simulator answers at once;
#   air     the Dire Wolf pair at 1200 baud (tests/peers/direwolf) with the
#           real FBB behind it (agw_telnet_bridge.py), 10 messages, against
#           the time the channel was busy (the air time).
# Options: --counts "0 10 25 100", --parts "fbb sim air", --keep.
# BUILD names the build directory (default build).  Needs python3; skips
# the parts whose peers (xfbbd, direwolf) are missing.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${BUILD:-$ROOT/build}
BOXGET=$BUILD/boxget
SIM=$BUILD/boxget-sim
COUNTS="0 10 25 100"
PARTS="fbb sim air"
KEEP=0
while [ $# -gt 0 ]; do
    case $1 in
    --counts) COUNTS=$2; shift 2 ;;
    --parts) PARTS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "usage: waits.sh [--counts \"0 10 25 100\"] [--parts \"fbb sim air\"] [--keep]" >&2; exit 2 ;;
    esac
done
[ -x "$BOXGET" ] && [ -x "$SIM" ] || { echo "waits.sh: build boxget and boxget-sim in $BUILD first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "waits.sh: python3 is not installed" >&2; exit 1; }

WORK=$(mktemp -d /tmp/boxget-waits-XXXXXX)
FBB_PID=
PAIR_DIR=
BRIDGE_PID=
SIM_PID=
clean_up() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "$BRIDGE_PID" ] && kill "$BRIDGE_PID" 2>/dev/null || true
    [ -n "$PAIR_DIR" ] && "$ROOT/tests/peers/direwolf/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true
    [ -n "$FBB_PID" ] && "$ROOT/tests/peers/fbb/stop.sh" "$FBB_PID" >/dev/null 2>&1 || true
    if [ "$KEEP" = 1 ]; then echo "work directory kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap clean_up EXIT

free_port() {
    python3 -c '
import random, socket
while True:
    s = socket.socket(); port = random.randint(20000, 32000)
    try:
        s.bind(("127.0.0.1", port)); print(port); break
    except OSError: pass
    finally: s.close()'
}

seconds() { python3 -c 'import time; print("%.3f" % time.monotonic())'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

ROWS=()
row() { ROWS+=("$(printf '%-12s %5s %9s %9s %9s %7s %9s  %s' "$@")"); }

# A configuration for the FBB: list LIST lines, read at most LIMIT, the
# rule row RULE.
fbb_config() {  # dir limit rule
    mkdir -p "$1/mail"
    printf '%s\n' "C TE1ST" "(#) TE1ST BBS (H for help) >" 120 "$2" 0 mail boxget.ctl boxget.pnd msglist.txt \
        mail.mbx boxget.tmp unmatch.txt capture.txt YES / '*' "$3" >"$1/BOXGET.CNF"
}

# Wall seconds of one run of boxget in dir with the environment given.
timed_run() {  # dir env...
    local dir=$1; shift
    local start end
    start=$(seconds)
    (cd "$dir" && env HOME="$WORK/home" LANG=C "$@" "$BOXGET" COM1 </dev/null >console.txt 2>errors.txt) || true
    end=$(seconds)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

reads_in() { grep -ac '^V [0-9]* : ' "$1/console.txt" || true; }

# ---- the real FBB over telnet:
fbb_rows() {
    if ! command -v xfbbd >/dev/null && [ ! -x /usr/sbin/xfbbd ]; then
        echo "waits.sh: xfbbd is not installed (Debian package fbb): no FBB rows" >&2
        return
    fi
    local port out
    port=$(free_port)
    out=$(FBB_PAGING=0 FBB_FILLERS=110 bash "$ROOT/tests/peers/fbb/start.sh" "$port" "$WORK/fbb" 2>"$WORK/fbb.err") ||
        { echo "waits.sh: the FBB did not start: $(tail -n 3 "$WORK/fbb.err")" >&2; return; }
    FBB_PID=$(sed -n 's/.*PID=\([0-9]*\).*/\1/p' <<<"$out")
    FBB_PORT=$port
    mkdir -p "$WORK/home"
    printf 'machine 127.0.0.1 login DL1ABC password SECRET1\n' >"$WORK/home/.netrc"
    chmod 600 "$WORK/home/.netrc"
    local com="BOXGET_COM1=telnet:127.0.0.1:$port"
    for n in $COUNTS; do
        local dir=$WORK/fbb.$n plain new old goal limit
        if [ "$n" = 0 ]; then
            # A first run that selects nothing leaves a control record: the
            # runs measured then find no new mail.
            fbb_config "$dir" 0 "R NOBODY * *"
            timed_run "$dir" "$com" >/dev/null
            cp "$dir/boxget.ctl" "$dir/ctl.saved"
            plain=$(python3 "$HERE/plain_client.py" "127.0.0.1:$port" DL1ABC SECRET1 "BBS (H for help) >" \
                "L $(( $(od -An -tu2 -N2 "$dir/boxget.ctl") + 1 ))-" TEST 0 | cut -d' ' -f1)
        else
            fbb_config "$dir" "$n" "R TEST * *"
            plain=$(python3 "$HERE/plain_client.py" "127.0.0.1:$port" DL1ABC SECRET1 "BBS (H for help) >" "LL 120" TEST "$n" |
                cut -d' ' -f1)
        fi
        for mode in new old; do
            rm -f "$dir/boxget.pnd" "$dir/mail.mbx"
            if [ "$n" = 0 ]; then cp "$dir/ctl.saved" "$dir/boxget.ctl"; else rm -f "$dir/boxget.ctl"; fi
            if [ $mode = new ]; then
                new=$(timed_run "$dir" "$com")
            else
                old=$(timed_run "$dir" "$com" BOXGET_FIXED_WAITS=1)
            fi
            cp "$dir/console.txt" "$dir/console.$mode.txt"
        done
        local got
        got=$(reads_in "$dir")
        # no new mail: the BBS's own time + 1 s; a collection: 1.2 x + 1 s
        if [ "$n" = 0 ]; then limit=$(awk -v p="$plain" 'BEGIN { printf "%.2f", p + 1 }')
        else limit=$(awk -v p="$plain" 'BEGIN { printf "%.2f", 1.2 * p + 1 }'); fi
        goal=met
        awk -v a="$new" -v b="$limit" 'BEGIN { exit !(a > b) }' && goal=SHORT
        [ "$got" = "$n" ] || goal="SHORT (read $got)"
        row "fbb telnet" "$n" "$plain" "$new" "$(ratio "$new" "$plain")" "$limit" "$old" "$goal"
    done
}

# ---- the simulator's every kind on loopback
sim_rows() {
    for kind in ${SIM_KINDS:-mbl mbx rli fbb msys bpq}; do
        local dir=$WORK/sim.$kind new old
        mkdir -p "$dir/mail" "$WORK/home"
        for mode in new old; do
            local port
            port=$(free_port)
            "$SIM" --tcp "$port" --preset "$kind" --fillers 20 --connect-delay 0 --idle-timeout 60 \
                >"$dir/sim.out" 2>"$dir/sim.err" &
            SIM_PID=$!
            for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
            local com=(BOXGET_COM1=tcp:127.0.0.1:$port) args=(-S)
            if [ $kind = bpq ]; then
                printf 'machine 127.0.0.1 login n0tst password testpass\n' >"$WORK/home/.netrc"
                chmod 600 "$WORK/home/.netrc"
                com=(BOXGET_COM1=telnet:127.0.0.1:$port)
                args=()
            fi
            sim_config "$dir" "$kind"
            rm -f "$dir/boxget.ctl" "$dir/boxget.pnd" "$dir/mail.mbx"
            local start end
            start=$(seconds)
            (cd "$dir" && env HOME="$WORK/home" LANG=C "${com[@]}" $( [ $mode = old ] && echo BOXGET_FIXED_WAITS=1 ) \
                "$BOXGET" "${args[@]}" -CBOXGET.CNF COM1 </dev/null >"console.$mode.txt" 2>"errors.$mode.txt") || true
            end=$(seconds)
            kill "$SIM_PID" 2>/dev/null || true
            wait "$SIM_PID" 2>/dev/null || true
            SIM_PID=
            local wall
            wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
            if [ $mode = new ]; then new=$wall; else old=$wall; fi
        done
        local got
        got=$(grep -ac '^[RV]H* [0-9]* : ' "$dir/console.new.txt" || true)
        row "sim $kind" "$got" - "$new" - - "$old" "$(ratio "$old" "$new")x faster"
    done
}

# The simulator's prompt of each kind, and its call.
sim_config() {  # dir kind
    local prompt call
    call=N0BBS
    case $2 in
    mbl) prompt="(#) N0BBS>" ;;
    mbx) prompt="N0BBS (* min left) >" ;;
    rli) prompt="N0BBS BBS (#) >" ;;
    fbb) prompt="(#) N0BBS BBS>" ;;
    msys) prompt="N0BBS (*) >" ;;
    bpq) prompt="de N0BPQ>"; call=N0BPQ ;;
    esac
    local connect=("C $call")
    # The BPQ user lands at the node and asks for its BBS (examples/BPQ.CNF).
    [ "$2" = bpq ] && connect=("CC $call" "SBBS" "C $call")
    printf '%s\n' "${connect[@]}" "$prompt" 60 0 0 mail boxget.ctl boxget.pnd msglist.txt mail.mbx boxget.tmp \
        unmatch.txt capture.txt YES / '*' "R * * *" >"$1/BOXGET.CNF"
}

# ---- on the air: the Dire Wolf pair at 1200 baud, the real FBB behind it
air_rows() {
    if ! command -v direwolf >/dev/null || [ -z "${FBB_PORT:-}" ]; then
        echo "waits.sh: direwolf is not installed, or no FBB runs (part fbb): no air rows" >&2
        return
    fi
    local dir=$WORK/air new old busy_new busy_old
    fbb_config "$dir" 10 "R TEST * *"
    for mode in new old; do
        local a b
        a=$(free_port); b=$(free_port)
        PAIR_DIR=$dir/dw.$mode
        DW_MODEM=1200 "$ROOT/tests/peers/direwolf/start_pair.sh" "$a" "$b" "$PAIR_DIR" >"$dir/pair.out" 2>"$dir/pair.err" ||
            { echo "waits.sh: the Dire Wolf pair did not start" >&2; return; }
        python3 "$ROOT/tests/peers/direwolf/agw_telnet_bridge.py" --agw "127.0.0.1:$b" --call TE1ST \
            --telnet "127.0.0.1:$FBB_PORT" --password SECRET1 >"$dir/bridge.out" 2>"$dir/bridge.err" &
        BRIDGE_PID=$!
        for _ in $(seq 200); do grep -q ready "$dir/bridge.out" 2>/dev/null && break; sleep 0.05; done
        rm -f "$dir/boxget.ctl" "$dir/boxget.pnd" "$dir/mail.mbx"
        local wall
        if [ $mode = new ]; then
            wall=$(timed_run "$dir" "BOXGET_COM1=agw:127.0.0.1:$a:DL1ABC")
        else
            wall=$(timed_run "$dir" "BOXGET_COM1=agw:127.0.0.1:$a:DL1ABC" BOXGET_FIXED_WAITS=1)
        fi
        cp "$dir/console.txt" "$dir/console.$mode.txt"
        wait "$BRIDGE_PID" 2>/dev/null || true
        BRIDGE_PID=
        "$ROOT/tests/peers/direwolf/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true
        local busy
        busy=$(awk '
            function secs(stamp, t) { split(stamp, t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
            / tx burst [0-9]+ start/ { started[$2] = secs($1) }
            / tx burst [0-9]+ end/ { busy += secs($1) - started[$2] }
            END { printf "%.2f", busy }' "$PAIR_DIR/audio_link.log")
        PAIR_DIR=
        if [ $mode = new ]; then new=$wall; busy_new=$busy; else old=$wall; busy_old=$busy; fi
    done
    local got goal=met limit
    got=$(reads_in "$dir")
    limit=$(awk -v b="$busy_new" 'BEGIN { printf "%.2f", 1.1 * b }')
    awk -v a="$new" -v b="$limit" 'BEGIN { exit !(a > b) }' && goal=SHORT
    [ "$got" = 10 ] || goal="SHORT (read $got)"
    row "air 1200" "$got" "$busy_new" "$new" "$(ratio "$new" "$busy_new")" "$limit" "$old" "$goal (air busy $busy_old s in the old run)"
}

for part in $PARTS; do
    case $part in
    fbb) fbb_rows ;;
    sim) sim_rows ;;
    air) air_rows ;;
    *) echo "waits.sh: unknown part $part" >&2; exit 2 ;;
    esac
done

row case msgs "own s" "new s" "new/own" "limit" "old s" goal
echo "${ROWS[-1]}"
for ((i = 0; i < ${#ROWS[@]} - 1; i++)); do echo "${ROWS[$i]}"; done
