#!/bin/sh
# The manual page lays out at 80 columns without a warning from the
# formatter ("can't break line" and the like).  Run as
#   sh tests/docs/man_page.sh SOURCE_DIR
# Without man (and groff) the check is skipped (status 77).
page="$1/docs/boxget.1"
command -v man >/dev/null 2>&1 || { echo "man is not installed: the manual page check is skipped"; exit 77; }
warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page at 80 columns:"
  echo "$warnings"
  exit 1
fi
exit 0
