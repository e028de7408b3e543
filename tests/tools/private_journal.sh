#!/bin/sh
# Runs the journal bridge against a journal daemon of its own, which this script starts in
# the private mount namespace it is run in (unshare --mount --propagation private): the
# daemon's sockets and files live on memory file systems mounted over its folders there,
# so the computer's own journal is neither seen nor touched.
# Usage: private_journal.sh BRIDGE CONFIG VLEVENT TAG
# Writes one entry with logger -t TAG and runs BRIDGE --journal --once until the
# Application log shows it; 0 when it does, 1 when it did not within 20 seconds.
set -eu
bridge=$1 config=$2 vlevent=$3 tag=$4
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/systemd/journal /run/log
[ -d /var/log/journal ] && mount -t tmpfs -o mode=0755 tmpfs /var/log/journal
/lib/systemd/systemd-journald &
journald=$!
trap 'kill "$journald"; wait "$journald" 2>/dev/null || true' EXIT
for _ in $(seq 200); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done
[ -S /run/systemd/journal/socket ] || { echo "the journal daemon did not start" >&2; exit 1; }
# The first run keeps the newest entry as its place; the entry written next follows it.
"$bridge" --config "$config" --journal --once
# Through the syslog socket the daemon serves (this namespace may have no /dev/log).
logger --socket /run/systemd/journal/dev-log -t "$tag" "hello from the bridge test"
for _ in $(seq 200); do
  "$bridge" --config "$config" --journal --once
  "$vlevent" query Application | grep -q "^  Source: $tag\$" && exit 0
  sleep 0.1
done
echo "the entry did not reach the Application log" >&2
exit 1
