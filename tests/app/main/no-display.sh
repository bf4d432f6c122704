#!/bin/sh
# quorlane without a reachable display: one line pointing to quorlane-cli, exit status 1.
# Cases: no display named at all; an X display named that nobody serves.
PROGRAM=$1
EXPECTED="quorlane: no display was found; convert without windows with quorlane-cli, e.g. quorlane-cli convert FILE..."
status=0
for case in "none|" "unreachable X|DISPLAY=:97"; do
  name=${case%%|*}
  vars=${case#*|}
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $vars "$PROGRAM" 2>&1)
  rc=$?
  if [ "$rc" -ne 1 ] || [ "$out" != "$EXPECTED" ]; then
    echo "FAIL $name: exit $rc, output:"
    echo "$out"
    status=1
  fi
done
exit $status
