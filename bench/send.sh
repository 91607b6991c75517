#!/usr/bin/env bash
# The send phase, measured: COUNT mails of about SIZE bytes each, queued
# with boxget-queue, sent in one run
#
#   telnet     to the simulator's BPQ on its telnet port, which answers
#              each line REPLY ms late, as the real one does (about 400)
#   air B      to the simulator's FBB over two real Dire Wolf TNCs at B
#              baud (tests/peers/direwolf; needs direwolf and python3)
#
# The phase lasts from the first send command to the prompt after the last
# message's answer, both read from the simulator's transcript (ms from the
# connect).  Its minimum: telnet, the BBS's answers (three a message, each
# REPLY ms late); on the air, the phase's bytes both ways at 10 bits a byte
# and a key-up delay (TXDELAY) for each transmission of the whole run (the
# run's transmissions less those of the greeting, list and goodbye, which
# the run without mails counts).  On the air the link's own frames
# (headers, acknowledgements) and channel access come on top, which the
# program cannot shorten, so there the goal is measured as the program's
# own share: the time from each question of the BBS to the program's
# answer frame.  The goal: the phase within 10% of the minimum (telnet),
# the own share under 10% of the phase (air).
#
# usage: bench/send.sh [--count N] [--size BYTES] [--reply MS] [--air-bauds "1200"]
#                      [--parts "telnet air"] [--keep]
# BUILD (default build) holds boxget, boxget-queue and boxget-sim.
# Results and method: docs/performance.md ("Sending").
set -euo pipefail

BUILD=${BUILD:-build}
COUNT=10
SIZE=1000
REPLY_MS=400
AIR_BAUDS="1200"
PARTS="telnet air"
KEEP=0
TXDELAY_MS=300  # start_pair.sh's TXDELAY 30
PEER=$(cd "$(dirname "$0")/../tests/peers/direwolf" && pwd)

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
    --count) COUNT=$2; shift ;;
    --size) SIZE=$2; shift ;;
    --reply) REPLY_MS=$2; shift ;;
    --air-bauds) AIR_BAUDS=$2; shift ;;
    --parts) PARTS=$2; shift ;;
    --keep) KEEP=1 ;;
    *) usage ;;
    esac
    shift
done

BOXGET=$(realpath "$BUILD/boxget")
QUEUE=$(realpath "$BUILD/boxget-queue")
SIM=$(realpath "$BUILD/boxget-sim")
for p in "$BOXGET" "$QUEUE" "$SIM"; do
    [ -x "$p" ] || { echo "send.sh: build boxget, boxget-queue and boxget-sim in $BUILD first" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/boxget-send-bench.XXXXXX")
SIM_PID=
PAIR_DIR=
cleanup() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; fi
    if [ -n "$PAIR_DIR" ]; then "$PEER/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true; fi
    if [ "$KEEP" = 1 ]; then echo "send.sh: files kept in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# COUNT mails to `to` in dir/outbox, each of lines of 70 characters up to
# about SIZE bytes, every line unique.
queue_mails() {  # dir to call
    local dir=$1 i
    for i in $(seq "$COUNT"); do
        awk -v i="$i" -v size="$SIZE" -v to="$2" 'BEGIN {
            printf "From: bench@example.org\nTo: %s\nSubject: Bench mail %d\n\n", to, i
            fill = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-+=/.,"
            for (l = 1; l * 71 <= size; l++) {
                head = sprintf("S%dL%d ", i, l)
                print head substr(fill fill, 1 + (i + l) % 70, 70 - length(head))
            }
        }' | BOXGET_OUTBOX="$dir/outbox" BOXGET_CALL=$3 "$QUEUE" "$2"
    done
}

# The phase in a transcript, from the first send command to the first
# prompt after the last answer that says stored: "seconds bytes" (the
# bytes both ways in it).
phase_figures() {  # transcript stored prompt
    awk -v stored="$2" -v prompt="$3" '
        function bytes(text) {
            gsub(/\\\\/, "b", text); gsub(/\\r/, "r", text); gsub(/\\x[0-9A-F][0-9A-F]/, "x", text)
            return length(text)
        }
        $2 == "<" && !first_line && substr($0, 14) ~ /^S[PBT] / { first_line = NR; first = $1 }
        ($2 == "<" || $2 == ">") { size[NR] = bytes(substr($0, 14)); at[NR] = $1 }
        $2 == ">" && index($0, stored) { last_stored = NR }
        $2 == ">" && index($0, prompt) { prompt_line[NR] = 1 }
        END {
            for (n = last_stored; n <= NR && !(n in prompt_line); n++) {}
            for (i = first_line; i <= n; i++) total += size[i]
            printf "%.2f %d\n", (at[n] - first) / 1000, total
        }' "$1"
}

stored_count() {  # transcript stored
    grep -c -F -- "$2" "$1" || true
}

row() { printf '%-12s %6s %8s %10s %10s %8s %s\n' "$@"; }

telnet_part() {
    local dir=$WORK/telnet
    mkdir -p "$dir"
    sed -n '1,/^\*$/p' "$(dirname "$0")/../examples/BPQ.CNF" >"$dir/BOXGET.CNF"
    echo "E    N0TST  *      *" >>"$dir/BOXGET.CNF"
    printf 'machine 127.0.0.1 login n0tst password testpass\n' >"$dir/.netrc"
    chmod 600 "$dir/.netrc"
    printf 'kind BPQ\nbbs N0BPQ\nuser N0TST\nreply-delay %s\n' "$REPLY_MS" >"$dir/scenario.txt"
    queue_mails "$dir" N0ABC N0TST
    "$SIM" --scenario "$dir/scenario.txt" --tcp 0 --transcript "$dir/transcript.txt" --idle-timeout 120 \
        >"$dir/sim.out" 2>"$dir/sim.err" &
    SIM_PID=$!
    for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
    local where start end wall
    where=$(head -n 1 "$dir/sim.out")
    start=$(date +%s.%N)
    (cd "$dir" && HOME=$dir BOXGET_OUTBOX=$dir/outbox BOXGET_CALL=N0TST BOXGET_COM1=telnet:$where LANG=C \
        "$BOXGET" -Dn >"$dir/console.txt" 2>&1) || true
    end=$(date +%s.%N)
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    local phase minimum over stored goal
    read -r phase _ < <(phase_figures "$dir/transcript.txt" "Message: " "de N0BPQ>")
    minimum=$(awk -v n="$COUNT" -v r="$REPLY_MS" 'BEGIN { printf "%.2f", n * 3 * r / 1000 }')
    over=$(awk -v p="$phase" -v m="$minimum" 'BEGIN { printf "%.1f", (p - m) * 100 / m }')
    stored=$(stored_count "$dir/transcript.txt" "Message: ")
    goal=met
    awk -v o="$over" 'BEGIN { exit !(o > 10) }' && goal=SHORT
    [ "$stored" = "$COUNT" ] || goal=SHORT
    row "telnet" "$COUNT" "$stored" "$phase" "$minimum" "$over%" "run $wall s, $goal"
}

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

# One run over the Dire Wolf pair at `baud`, with `mails` queued; leaves
# the transcript and the channel log in dir.
air_run() {  # dir baud mails
    local dir=$1 a b
    mkdir -p "$dir"
    cat >"$dir/BOXGET.CNF" <<EOF
C N0BBS
*>
10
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
    printf 'kind FBB\nmessage 1001 B $ SALE WW N0XYZ 0103051207 Not read\n|Not read.\n' >"$dir/scenario.txt"
    [ "$3" = 0 ] || queue_mails "$dir" N0XYZ@N0BBS N0CALL
    a=$(free_agw_port)
    b=$(free_agw_port)
    PAIR_DIR=$dir/dw
    DW_MODEM=$2 "$PEER/start_pair.sh" "$a" "$b" "$PAIR_DIR" >"$dir/pair.out" 2>"$dir/pair.err" ||
        { echo "send.sh: the Dire Wolf pair did not start: $(tail -n 3 "$dir/pair.err")" >&2; exit 1; }
    "$SIM" --agw "127.0.0.1:$b" --scenario "$dir/scenario.txt" --transcript "$dir/transcript.txt" \
        --idle-timeout 300 >"$dir/sim.out" 2>"$dir/sim.err" &
    SIM_PID=$!
    for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
    (cd "$dir" && BOXGET_OUTBOX=$dir/outbox BOXGET_CALL=N0CALL BOXGET_COM1=agw:127.0.0.1:$a:N0CALL LANG=C \
        "$BOXGET" -Dn >"$dir/console.txt" 2>&1) || true
    # the simulator writes its transcript once the link is down on the air
    for _ in $(seq 300); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
    "$PEER/stop_pair.sh" "$PAIR_DIR" >/dev/null 2>&1 || true
    PAIR_DIR=
}

transmissions() { grep -c ' tx burst [0-9]* start' "$1" || true; }

# The program's own share of the phase, from Dire Wolf A's log: for each
# BBS frame that ends in a question the program answers (the title and
# text prompts, the prompt after "Mid:"), the time to the program's next
# frame; it includes A's channel access and key-up.  "seconds answers".
own_share() {  # direwolf-a.log
    awk '
        function secs(stamp, t) { split(stamp, t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
        / N0CALL>N0BBS:\(I .*SP / { started = 1 }
        started && / N0BBS>N0CALL:\(I / { asked = ($0 ~ /(title for this message|blank line\) :|Mid: )/) ? secs($1) : 0 }
        started && / N0CALL>N0BBS:\(I / && asked > 0 { total += secs($1) - asked; count++; asked = 0 }
        END { printf "%.2f %d\n", total, count }' "$1"
}

air_part() {
    if ! command -v direwolf >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
        echo "send.sh: direwolf or python3 is not installed: no runs on the air" >&2
        return
    fi
    local baud
    for baud in $AIR_BAUDS; do
        air_run "$WORK/air0.$baud" "$baud" 0
        air_run "$WORK/air.$baud" "$baud" 1
        local dir=$WORK/air.$baud phase bytes tx tx0 minimum over stored goal
        read -r phase bytes < <(phase_figures "$dir/transcript.txt" "Mid: " "BBS>")
        tx=$(transmissions "$dir/dw/audio_link.log")
        tx0=$(transmissions "$WORK/air0.$baud/dw/audio_link.log")
        minimum=$(awk -v b="$bytes" -v baud="$baud" -v t="$((tx - tx0))" -v k="$TXDELAY_MS" \
            'BEGIN { printf "%.2f", b * 10 / baud + t * k / 1000 }')
        over=$(awk -v p="$phase" -v m="$minimum" 'BEGIN { printf "%.1f", (p - m) * 100 / m }')
        stored=$(stored_count "$dir/transcript.txt" "Mid: ")
        local own answers share
        read -r own answers < <(own_share "$dir/dw/direwolf-a.log")
        share=$(awk -v o="$own" -v p="$phase" 'BEGIN { printf "%.1f", o * 100 / p }')
        goal=met
        awk -v o="$share" 'BEGIN { exit !(o > 10) }' && goal=SHORT
        [ "$stored" = "$COUNT" ] || goal=SHORT
        row "air $baud" "$COUNT" "$stored" "$phase" "$minimum" "$over%" \
            "$bytes bytes, $((tx - tx0)) transmissions; own share $own s over $answers answers, $share% of the phase, $goal"
    done
}

row "part" "mails" "stored" "phase s" "minimum s" "over" "notes"
for part in $PARTS; do
    case $part in
    telnet) telnet_part ;;
    air) air_part ;;
    *) usage ;;
    esac
done
