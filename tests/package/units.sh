#!/bin/sh
# The systemd units as configured for this build, checked by systemd itself:
# each template with an instance name, the system ones and the user ones.
#   units.sh BUILD_DIR SOURCE_DIR
# Exit 77 (skipped) where systemd-analyze is missing.
set -eu
build=$1
source=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for manager in system user; do
    mkdir -p "$work/$manager"
    cp "$build/systemd/$manager/boxget@.service" "$work/$manager/boxget@n0bbs.service"
    cp "$source/systemd/$manager/boxget@.timer" "$work/$manager/boxget@n0bbs.timer"
done
# A unit that does not load, an unknown key or a command that is no file fails.
systemd-analyze verify --man=no "$work/system/boxget@n0bbs.service" "$work/system/boxget@n0bbs.timer" 2>&1 | tee "$work/system.out"
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify --man=no \
    "$work/user/boxget@n0bbs.service" "$work/user/boxget@n0bbs.timer" 2>&1 | tee "$work/user.out"
if [ -s "$work/system.out" ] || [ -s "$work/user.out" ]; then
    echo "systemd-analyze found fault with the units" >&2
    exit 1
fi
# The sample environment file holds only VARIABLE=value lines and comments.
if grep -Ev '^(#.*|[A-Z_0-9]+=.*|)$' "$source/examples/boxget.env"; then
    echo "examples/boxget.env: the lines above are no VARIABLE=value" >&2
    exit 1
fi
echo "units and sample environment file are as systemd takes them"
