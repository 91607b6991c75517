#!/usr/bin/env bash
# Whole runs of boxget against boxget-sim on a pseudo-terminal, measured
# with /usr/bin/time -v, printed as one table:
#
#   run N      a run of N messages out of a list of LIST lines at BAUD:
#              wall time against the mandated minimum (the line time of the
#              BBS's bytes plus the waits the design mandates), CPU time,
#              peak RSS, and every body line found in the MBX file
#   rate R     one large message from a BBS that sends without pause at
#              R baud (0: as fast as the pty takes it): the rate reached
#              into the MBX file, nothing lost
#   wait ...   CPU time while the program waits: a silent TNC, a silent
#              BBS, a message that stalls (each cut off after WINDOW s),
#              and a run that is nothing but settle and whole-second waits
#   air B      a whole collection on the air, over two real Dire Wolf TNCs
#              at B baud (tests/peers/direwolf, needs direwolf and python3):
#              wall time against the air-time minimum (the bytes both ways
#              at 10 bits a byte, the key-up delay of each transmission, and
#              the mandated waits); "air wait" the CPU while the program
#              waits on the air for a BBS that never greets
#
# usage: bench/run.sh [--baud B] [--size BYTES] [--list L] [--counts "1 10 100"]
#                     [--rates "115200 ... 0"] [--window S] [--parts "runs rates waits"]
#                     [--air-bauds "1200 9600"] [--quick] [--keep]
# BUILD (default build) is the build directory holding boxget and boxget-sim.
# See docs/performance.md for the calculation and the results.
set -euo pipefail

BUILD=${BUILD:-build}
BAUD=38400
SIZE=1000
LIST=500
COUNTS="1 10 100"
RATES="115200 230400 460800 921600 0"
WINDOW=10
KEEP=0
PARTS="runs rates waits air"
AIR_BAUDS="1200 9600"
AIR_MESSAGES=3
AIR_SIZE=400
TXDELAY_MS=300  # start_pair.sh's TXDELAY 30
PEER=$(cd "$(dirname "$0")/../tests/peers/direwolf" && pwd)
CONNECT_DELAY_MS=3000

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
    --baud) BAUD=$2; shift ;;
    --size) SIZE=$2; shift ;;
    --list) LIST=$2; shift ;;
    --counts) COUNTS=$2; shift ;;
    --rates) RATES=$2; shift ;;
    --window) WINDOW=$2; shift ;;
    --quick) COUNTS="1 10"; LIST=50; RATES="115200 0"; WINDOW=5 ;;
    --parts) PARTS=$2; shift ;;
    --air-bauds) AIR_BAUDS=$2; shift ;;
    --keep) KEEP=1 ;;
    *) usage ;;
    esac
    shift
done

BOXGET=$(realpath "$BUILD/boxget")
SIM=$(realpath "$BUILD/boxget-sim")
[ -x "$BOXGET" ] && [ -x "$SIM" ] || { echo "run.sh: build boxget and boxget-sim in $BUILD first" >&2; exit 1; }
if ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "run.sh: installing GNU time" >&2
    apt-get install -y time >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/boxget-bench.XXXXXX")
SIM_PID=
PAIR_DIR=
cleanup() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; fi
    if [ -n "$PAIR_DIR" ]; then "$PEER/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true; fi
    if [ "$KEEP" = 1 ]; then echo "run.sh: files kept in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# ---- inputs

# The configuration: list count, no read or size limit, MBX file, bulletins
# to ALL read by an 'R' row.
write_config() {  # dir list_count
    cat >"$1/BOXGET.CNF" <<EOF
C N0BBS
*>
$2
0
0
mail
boxget.ctl
boxget.pnd
msglist.txt
mail.mbx
boxget.tmp
unmatch.txt
capture.txt
YES
/
*
R ALL * *
EOF
}

# An FBB with `total` messages, `selected` of them (spread evenly) to ALL
# and the others to SALE, each with body lines of 70 characters up to
# about `size` bytes.  Every body line is unique ("M<number>L<line> ..."),
# so a lost or changed character shows.  Extra settings follow.
write_scenario() {  # file total selected size [setting...]
    local file=$1 total=$2 selected=$3 size=$4
    shift 4
    {
        echo "kind FBB"
        echo "connect-delay $CONNECT_DELAY_MS"
        for setting in "$@"; do echo "$setting"; done
        awk -v total="$total" -v selected="$selected" -v size="$size" 'BEGIN {
            fill = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-+=/.,"
            lines = int((size + 71) / 72); if (lines < 1) lines = 1
            for (i = 0; i < total; i++) {
                number = 1001 + i
                chosen = selected > 0 && int(i * selected / total) != int((i + 1) * selected / total)
                printf "message %d B $ %s WW N0XYZ 0103051207 Bench message %d\n", number, chosen ? "ALL" : "SALE", number
                if (!chosen) { print "|Not read."; continue }
                for (l = 1; l <= lines; l++) {
                    head = sprintf("M%dL%d ", number, l)
                    print "|" head substr(fill fill, 1 + (number + l) % 70, 70 - length(head))
                }
            }
        }'
    } >"$file"
}

# ---- processes

# Starts the simulator on a pty; sets SIM_PID and PTY.
start_sim() {  # scenario transcript rate_cps
    local out=$WORK/sim.out
    : >"$out"
    "$SIM" --pty --scenario "$1" --transcript "$2" --rate "$3" --idle-timeout 60 >"$out" 2>"$WORK/sim.err" &
    SIM_PID=$!
    for _ in $(seq 100); do
        PTY=$(head -n 1 "$out")
        [ -n "$PTY" ] && return 0
        sleep 0.05
    done
    echo "run.sh: boxget-sim did not start" >&2
    exit 1
}

stop_sim() {
    for _ in $(seq 100); do
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
}

# Runs boxget in `dir` under /usr/bin/time -v, cut off after `window`
# seconds when one is given.
run_boxget() {  # dir baud [window]
    local dir=$1 baud=$2 window=${3:-}
    local cut=()
    [ -n "$window" ] && cut=(timeout --signal=TERM "$window")
    [ "$baud" -gt 0 ] || baud=115200  # a pty takes any speed setting; the simulator sets the pace
    (cd "$dir" && BOXGET_COM1="${COM1:-$PTY:$baud}" /usr/bin/time -v -o time.txt "${cut[@]}" "$BOXGET" -CBOXGET.CNF \
        </dev/null >console.txt 2>errors.txt) || true
}

# ---- measurements

# "wall user+sys rss_kib" from a /usr/bin/time -v report.
time_report() {  # file
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
        /User time/ { cpu += $2 }
        /System time/ { cpu += $2 }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.2f %.2f %d\n", wall, cpu, rss }' "$1"
}

# Bytes the simulator sent from the connect command up to the program's
# "B" (the BBS part of the run; the TNC's answers before and after arrive
# inside the whole-second waits), of those the bytes after the first read
# command, and the times (ms) of that read command and of the "B".
transcript_figures() {  # transcript
    awk '
        function bytes(text) {
            gsub(/\\\\/, "b", text); gsub(/\\r/, "r", text); gsub(/\\x[0-9A-F][0-9A-F]/, "x", text)
            return length(text)
        }
        { at = $1 + 0; dir = $2; text = substr($0, 14) }
        dir == "<" && text ~ /^C N0BBS/ { counting = 1 }
        dir == "<" && text == "B\\r" && counting { counting = 0; bye = at }
        dir == "<" && text ~ /^V [0-9]+\\r$/ && read == "" { read = at }
        dir == ">" && counting { n = bytes(text); total += n; if (read != "") reading += n }
        END { printf "%d %d %d %d\n", total, reading, read == "" ? 0 : read, bye }' "$1"
}

# The body lines of the scenario against those in the MBX file (CR LF
# taken off): "ok" when every one is there once and unchanged, else
# "LOST:n" with the number of lines missing or changed.
check_bodies() {  # scenario mbx
    local expected=$WORK/expected.txt found=$WORK/found.txt
    sed -n 's/^|\(M[0-9]*L[0-9]* .*\)$/\1/p' "$1" | sort >"$expected"
    { [ -f "$2" ] && tr -d '\r' <"$2" | grep -a '^M[0-9]*L[0-9]* ' | sort; } >"$found" || true
    if [ -s "$expected" ] && cmp -s "$expected" "$found"; then echo ok; return; fi
    echo "LOST:$(comm -23 "$expected" "$found" | grep -c '' || true)"
}

# ---- the table

ROWS=()
row() { ROWS+=("$(printf '%-20s %7s %5s %5s %8s %8s %8s %6s %6s %6s %8s %8s %-7s %s' "$@")"); }

# The waits the design mandates in a normal run over a TNC, in seconds:
# init 1+1 s and the probe's 1 s, the simulator's connect delay, 2 s settle
# for each prompt (greeting, list, each message), the 4 s after "B" and the
# 1 s of the probe after it.
mandated_waits() {  # messages
    awk -v n="$1" -v connect_ms="$CONNECT_DELAY_MS" 'BEGIN { printf "%.3f", 3 + connect_ms / 1000 + 2 * (2 + n) + 4 + 1 }'
}

# The line time of one character: 10 bits at the baud rate, as the
# simulator paces it (whole microseconds, rounded down).
char_time_us() {  # baud
    awk -v baud="$1" 'BEGIN { printf "%d", int(1e6 / int(baud / 10)) }'
}

# The mandated minimum of a run, in seconds: its line time and its waits.
minimum() {  # bytes baud messages
    awk -v b="$1" -v us="$(char_time_us "$2")" -v w="$(mandated_waits "$3")" 'BEGIN { printf "%.2f", b * us / 1e6 + w }'
}

percent_over() {  # wall minimum
    awk -v w="$1" -v m="$2" 'BEGIN { printf "%.1f", (w - m) * 100 / m }'
}

cpu_percent() {  # cpu wall
    awk -v c="$1" -v w="$2" 'BEGIN { printf "%.2f", c * 100 / w }'
}

# True when a is not below b.
at_least() {  # a b
    awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'
}

# One whole run: "wall cpu rss bytes reading read_ms bye_ms bodies".
whole_run() {  # label baud messages list_lines size [cps]
    local label=$1 baud=$2 n=$3 list=$4 size=$5
    local cps=${6:-$((baud / 10))}
    local dir=$WORK/$label.$n.$baud
    mkdir -p "$dir/mail"
    write_config "$dir" "$list"
    write_scenario "$dir/scenario.txt" "$list" "$n" "$size"
    start_sim "$dir/scenario.txt" "$dir/transcript.txt" "$cps"
    run_boxget "$dir" "$baud"
    stop_sim
    read -r wall cpu rss < <(time_report "$dir/time.txt")
    read -r bytes reading read_ms bye_ms < <(transcript_figures "$dir/transcript.txt")
    echo "$wall $cpu $rss $bytes $reading $read_ms $bye_ms $(check_bodies "$dir/scenario.txt" "$dir/mail.mbx")"
}

# Run time against the minimum (under 5% more), peak RSS (under 8 MiB),
# every body line stored.
runtime_rows() {
    for n in $COUNTS; do
        read -r wall cpu rss bytes _ _ _ bodies < <(whole_run run "$BAUD" "$n" "$LIST" "$SIZE")
        local min over goal=met
        min=$(minimum "$bytes" "$BAUD" "$n")
        over=$(percent_over "$wall" "$min")
        at_least "$over" 5 && goal=SHORT
        at_least "$rss" 8192 && goal=SHORT
        [ "$bodies" = ok ] || goal=SHORT
        row "run $n" "$BAUD" "$n" "$LIST" "$bytes" "$wall" "$min" "$over" "$cpu" "$(cpu_percent "$cpu" "$wall")" \
            "$rss" - "$bodies" "$goal"
    done
}

# A message that takes about 3 s at the rate (at least 64 KiB; 2 MiB
# without a rate), on a short connect delay.  The rate reached: the
# message's bytes over the time from its read command to the program's
# next command less the settle; by then the MBX record has been written.
# The program kept up when that is the simulator's pace (within 5%).
throughput_rows() {
    local saved_delay=$CONNECT_DELAY_MS
    CONNECT_DELAY_MS=100
    for baud in $RATES; do
        local cps=$((baud / 10)) size label=$baud
        size=$((cps == 0 ? 2097152 : (cps * 3 > 65536 ? cps * 3 : 65536)))
        read -r wall cpu rss bytes reading read_ms bye_ms bodies < <(whole_run rate "$baud" 1 1 "$size" "$cps")
        local reached goal=met
        reached=$(awk -v b="$reading" -v t="$((bye_ms - 2000 - read_ms))" 'BEGIN { printf "%.0f", (t > 0 ? b * 1000 / t : 0) }')
        [ "$bodies" = ok ] || goal=SHORT
        if [ "$cps" -gt 0 ]; then
            at_least "$reached" "$(awk -v us="$(char_time_us "$baud")" 'BEGIN { print 0.95e6 / us }')" || goal=SHORT
        else
            label=max
        fi
        row "rate $label" "$baud" 1 1 "$bytes" "$wall" - - "$cpu" "$(cpu_percent "$cpu" "$wall")" "$rss" "$reached" \
            "$bodies" "$goal"
    done
    CONNECT_DELAY_MS=$saved_delay
}

# CPU while waiting (under 1% of the wall time): faults that leave the
# program waiting, cut off after about WINDOW s of waiting (the run up to
# the stall takes some 8 s), and a run of tiny messages that is almost all
# settle and whole-second waits.
wait_rows() {
    local saved_delay=$CONNECT_DELAY_MS goal pct
    CONNECT_DELAY_MS=100
    for fault in tnc-silent bbs-silent message-stalls; do
        local dir=$WORK/wait.$fault
        mkdir -p "$dir/mail"
        write_config "$dir" 10
        write_scenario "$dir/scenario.txt" 3 3 100 "fault $fault 1001"
        start_sim "$dir/scenario.txt" "$dir/transcript.txt" 0
        run_boxget "$dir" "$BAUD" $((WINDOW + 8))
        stop_sim
        read -r wall cpu rss < <(time_report "$dir/time.txt")
        pct=$(cpu_percent "$cpu" "$wall")
        goal=met
        at_least "$pct" 1 && goal=SHORT
        row "wait $fault" "$BAUD" - - - "$wall" - - "$cpu" "$pct" "$rss" - - "$goal"
    done
    CONNECT_DELAY_MS=$saved_delay
    read -r wall cpu rss bytes _ _ _ bodies < <(whole_run waits "$BAUD" 5 5 20)
    local min
    min=$(minimum "$bytes" "$BAUD" 5)
    pct=$(cpu_percent "$cpu" "$wall")
    goal=met
    at_least "$pct" 1 && goal=SHORT
    [ "$bodies" = ok ] || goal=SHORT
    row "wait settle" "$BAUD" 5 5 "$bytes" "$wall" "$min" "$(percent_over "$wall" "$min")" "$cpu" "$pct" "$rss" - \
        "$bodies" "$goal"
}

# ---- on the air

# A free TCP port below 49152 (Dire Wolf takes no AGW port above).
free_agw_port() {
    python3 -c '
import random, socket
while True:
    s = socket.socket()
    port = random.randint(20000, 32000)
    try:
        s.bind(("0.0.0.0", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        s.close()'
}

# Starts the Dire Wolf pair at `baud` in dir/dw and boxget-sim on its B
# side; sets PAIR_DIR, SIM_PID and COM1 (the program's port on A).
start_air() {  # dir baud scenario
    local dir=$1 a b
    a=$(free_agw_port)
    b=$(free_agw_port)
    PAIR_DIR=$dir/dw
    DW_MODEM=$2 "$PEER/start_pair.sh" "$a" "$b" "$PAIR_DIR" >"$dir/pair.out" 2>"$dir/pair.err" ||
        { echo "run.sh: the Dire Wolf pair did not start: $(tail -n 3 "$dir/pair.err")" >&2; exit 1; }
    "$SIM" --agw "127.0.0.1:$b" --scenario "$3" --transcript "$dir/transcript.txt" --idle-timeout 120 \
        >"$dir/sim.out" 2>"$dir/sim.err" &
    SIM_PID=$!
    for _ in $(seq 100); do
        [ -s "$dir/sim.out" ] && break
        sleep 0.05
    done
    COM1="agw:127.0.0.1:$a:N0CALL"
}

stop_air() {
    stop_sim
    "$PEER/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true
    PAIR_DIR=
    COM1=
}

# Bytes both ways on the link (the simulator's transcript without its own
# connection notice), the number of transmissions and the time the channel
# was busy with them (the channel's log): "bytes transmissions busy_s".
air_figures() {  # transcript channel_log
    local bytes
    bytes=$(awk '
        function bytes(text) {
            gsub(/\\\\/, "b", text); gsub(/\\r/, "r", text); gsub(/\\x[0-9A-F][0-9A-F]/, "x", text)
            return length(text)
        }
        { text = substr($0, 14) }
        ($2 == "<" || $2 == ">") && !(text ~ /^\*\*\* CONNECTED TO/) { total += bytes(text) }
        END { print total + 0 }' "$1")
    awk -v bytes="$bytes" '
        function secs(stamp, t) { split(stamp, t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
        / tx burst [0-9]+ start/ { started[$2] = secs($1); count++ }
        / tx burst [0-9]+ end/ { busy += secs($1) - started[$2] }
        END { printf "%d %d %.2f\n", bytes, count, busy }' "$2"
}

# The program's own share, from Dire Wolf A's log: for each command it sent
# after a prompt, the time from the frame that ended with the prompt to the
# command's frame, less the 2-second settle: "total_s commands".  It
# includes A's channel access (the carrier drop and its slot time).
own_share() {  # direwolf-a.log
    awk '
        function secs(stamp, t) { split(stamp, t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
        / N0BBS>N0CALL:\(I / { prompt_at = $0 ~ />(<0x0d>)?$/ ? secs($1) : 0 }
        / N0CALL>N0BBS:\(I / && prompt_at > 0 { total += secs($1) - prompt_at - 2; count++; prompt_at = 0 }
        END { printf "%.3f %d\n", total, count }' "$1"
}

# The air-time minimum of a run of N messages, in seconds: the bytes both
# ways at 10 bits a byte, the key-up delay of each transmission, and the
# waits of the design without a connect delay (the connect is on the air).
air_minimum() {  # bytes baud transmissions messages
    awk -v b="$1" -v baud="$2" -v tx="$3" -v n="$4" -v key_ms="$TXDELAY_MS" \
        'BEGIN { printf "%.2f", b * 10 / baud + tx * key_ms / 1000 + 3 + 2 * (2 + n) + 4 + 1 }'
}

air_rows() {
    if ! command -v direwolf >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
        echo "run.sh: direwolf or python3 is not installed: no runs on the air" >&2
        return
    fi
    local goal over pct min bodies own commands share
    for baud in $AIR_BAUDS; do
        local dir=$WORK/air.$baud
        mkdir -p "$dir/mail"
        write_config "$dir" 10
        write_scenario "$dir/scenario.txt" "$AIR_MESSAGES" "$AIR_MESSAGES" "$AIR_SIZE"
        start_air "$dir" "$baud" "$dir/scenario.txt"
        run_boxget "$dir" "$baud"
        stop_air
        read -r wall cpu rss < <(time_report "$dir/time.txt")
        read -r bytes transmissions busy < <(air_figures "$dir/transcript.txt" "$dir/dw/audio_link.log")
        min=$(air_minimum "$bytes" "$baud" "$transmissions" "$AIR_MESSAGES")
        over=$(percent_over "$wall" "$min")
        bodies=$(check_bodies "$dir/scenario.txt" "$dir/mail.mbx")
        goal=met
        at_least "$over" 5 && goal=SHORT
        [ "$bodies" = ok ] || goal=SHORT
        read -r own commands < <(own_share "$dir/dw/direwolf-a.log")
        share=$(awk -v o="$own" -v m="$min" 'BEGIN { printf "%.2f", o * 100 / m }')
        at_least "$share" 5 && goal=SHORT
        row "air $baud" "$baud" "$AIR_MESSAGES" "$AIR_MESSAGES" "$bytes" "$wall" "$min" "$over" "$cpu" \
            "$(cpu_percent "$cpu" "$wall")" "$rss" "tx $transmissions" "$bodies" "$goal"
        AIR_NOTES+=("air $baud: $transmissions transmissions, the channel busy $busy s of $wall s; the program's own share $own s over $commands commands after a prompt, $share% of the minimum")
    done
    local dir=$WORK/air.wait
    mkdir -p "$dir/mail"
    write_config "$dir" 10
    write_scenario "$dir/scenario.txt" 3 3 100 "fault bbs-silent"
    start_air "$dir" 9600 "$dir/scenario.txt"
    run_boxget "$dir" 9600 $((WINDOW + 8))
    stop_air
    read -r wall cpu rss < <(time_report "$dir/time.txt")
    pct=$(cpu_percent "$cpu" "$wall")
    goal=met
    at_least "$pct" 1 && goal=SHORT
    row "air wait bbs-silent" 9600 - - - "$wall" - - "$cpu" "$pct" "$rss" - - "$goal"
}

AIR_NOTES=()
for part in $PARTS; do
    case $part in
    runs) runtime_rows ;;
    rates) throughput_rows ;;
    waits) wait_rows ;;
    air) air_rows ;;
    *) usage ;;
    esac
done

row case baud msgs list bytes "wall s" "min s" "over%" "cpu s" "cpu%" "rss KiB" "chars/s" bodies goal
echo "${ROWS[-1]}"
for ((i = 0; i < ${#ROWS[@]} - 1; i++)); do echo "${ROWS[$i]}"; done
for note in ${AIR_NOTES[@]+"${AIR_NOTES[@]}"}; do echo "$note"; done
