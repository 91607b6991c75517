#!/bin/sh
# One unattended boxget run against boxget-sim, the bundled TNC/BBS
# simulator (an FBB called N0BBS holding mail for N0CALL), then a look at
# what the run wrote.
#
#   run-demo.sh [BUILD_DIR [pty|tcp]]
#
# pty: the simulated TNC on a pseudo-terminal (BOXGET_COM1=/dev/pts/N).
# tcp: the BBS on a loopback TCP port, no TNC (direct line, option -S).
#
# The working directory (BUILD_DIR/demo, BUILD_DIR/demo-tcp) is kept, and
# with it the state files: the next demo run goes on from where this one
# stopped.  The simulator starts afresh every time, so that run asks only
# for the messages after the last one listed and finds none.  Remove the
# directory to start again from the beginning.
set -eu

build=${1:-build}
mode=${2:-pty}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
boxget=$build/boxget
sim=$build/boxget-sim

case $mode in
pty) workdir=$build/demo ;;
tcp) workdir=$build/demo-tcp ;;
*) echo "run-demo.sh: mode must be pty or tcp, not '$mode'" >&2; exit 2 ;;
esac
for program in "$boxget" "$sim"; do
    [ -x "$program" ] || { echo "run-demo.sh: $program is missing; run make first" >&2; exit 1; }
done

mkdir -p "$workdir"
cd "$workdir"
cp "$here/BOXGET.CNF" BOXGET.CNF
if [ -f boxget.ctl ]; then
    echo "== boxget demo ($mode): going on from the saved state in $workdir"
else
    echo "== boxget demo ($mode): first run, in $workdir"
fi

records() { if [ -f mail.mbx ]; then grep -ac '^S ' mail.mbx || true; else echo 0; fi; }
records_before=$(records)
bytes() { if [ -f mail.mbx ]; then wc -c <mail.mbx | tr -d ' '; else echo 0; fi; }
bytes_before=$(bytes)

sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# The simulator gives up by itself after 60 idle seconds, so it never lingers.
rm -f sim.out sim-transcript.txt
case $mode in
pty) "$sim" --pty --preset demo --transcript sim-transcript.txt --idle-timeout 60 >sim.out 2>sim.err & ;;
tcp) "$sim" --tcp 0 --direct --preset demo --transcript sim-transcript.txt --idle-timeout 60 >sim.out 2>sim.err & ;;
esac
sim_pid=$!

# Its first line of output is the pty path or the address it listens on.
where=
tries=0
while [ -z "$where" ] && [ $tries -lt 50 ]; do
    sleep 0.1
    where=$(head -n 1 sim.out 2>/dev/null || true)
    tries=$((tries + 1))
done
if [ -z "$where" ]; then
    echo "run-demo.sh: boxget-sim did not start:" >&2
    cat sim.err >&2
    exit 1
fi

case $mode in
pty) port=$where; options= ;;
tcp) port=tcp:$where; options=-S ;;
esac
echo "== BOXGET_COM1=$port $boxget $options"
echo

# boxget bounds every wait of its own; timeout is only a last resort here.
status=0
BOXGET_COM1=$port timeout 300 "$boxget" $options </dev/null || status=$?

# The simulator writes its transcript when the run is over, then ends.
tries=0
while kill -0 "$sim_pid" 2>/dev/null && [ $tries -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
stop_sim

echo
echo "== boxget ended with exit status $status"
echo
if [ -s sim-transcript.txt ]; then
    echo "== what boxget sent to the BBS (from the simulator's transcript):"
    grep ' < ' sim-transcript.txt | sed -e 's/^ *[0-9]* < /   /' -e 's/\\r$//'
fi
echo
records_after=$(records)
new_records=$((records_after - records_before))
if [ "$new_records" -gt 0 ]; then
    echo "== mail.mbx, the MBX file (CR LF lines): the $new_records records of this run ($records_after in all)"
    tail -c +$((bytes_before + 1)) mail.mbx | tr -d '\r'
elif [ "$records_after" -gt 0 ]; then
    echo "== mail.mbx: nothing new stored by this run; it holds the $records_after records of earlier runs"
    printf '   (all of them: tr -d %s <%s)\n' "'\\r'" "$workdir/mail.mbx"
else
    echo "== mail.mbx: nothing stored yet"
fi
echo
if [ -f boxget.ctl ]; then
    newest=$(od -A n -t u2 -N 2 boxget.ctl | tr -d ' ')
    call=$(dd if=boxget.ctl bs=1 skip=2 count=9 2>/dev/null | tr -d '\000\n')
    echo "== boxget.ctl, the control file (128 bytes): BBS $call, newest message listed $newest"
    echo "   (the next run asks for the messages after $newest)"
fi
if [ -f boxget.pnd ]; then
    echo "== boxget.pnd, the unprocessed list: $(grep -c '' boxget.pnd) lines left for the next run"
    tr -d '\r' <boxget.pnd | sed 's/^/   /'
fi
echo
echo "== run 'make demo$([ "$mode" = tcp ] && echo -tcp)' again to see the next run go on from here"
exit "$status"
