#!/usr/bin/env bash
# vtbox backup against the same job done by hand with peer tools: wget -m of
# the boxes from the same simulated device, then zip -r of the tree. Wall time
# and peak memory of each, on one seeded store, in one run.
#
#   bench/backup/compare_backup.sh [BUILD_DIR] [PAGE_KB]
#
# Defaults: build, 170 (3 boxes x 200 documents x 3 pages of 170 KB: ~300 MB).
set -euo pipefail
build=${1:-build}
page_kb=${2:-170}
root=$(cd "$(dirname "$0")/../.." && pwd)
sim="$root/$build/devicesim/vtbox-devicesim"
vtbox="$root/$build/cli/vtbox"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --store "$work/store" --seed --boxes 3 --folders 1 --docs 100 --pages 3 --page-kb "$page_kb" \
  --address 127.0.0.1 --http-port 0 --ftp-port 0 --password admin >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 600); do grep -q '^ftp port' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
http=$(sed -n 's/^http port //p' "$work/sim.out")
ftp=$(sed -n 's/^ftp port //p' "$work/sim.out")
files=$(find "$work/store/SHR/BOX" -type f | wc -l)
bytes=$(du -sb "$work/store/SHR/BOX" | cut -f1)
echo "store: $files files, $((bytes / 1048576)) MB"

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r secs kb <"$work/time"
  printf '%-22s %8.2f s  %8d KB peak\n' "$label" "$secs" "$kb"
  echo "$secs" >"$work/$label.secs"
}

export VTBOX_PASSWORD=admin
measure vtbox "$vtbox" --host 127.0.0.1 --port "$http" --ftp-port "$ftp" backup --boxes all --output "$work/vtbox.zip"

# The peer pipeline: a session and an FTP account through the box service,
# wget's mirror of the boxes, then Info-ZIP over the tree.
sid=$(curl -s "http://127.0.0.1:$http/VaultraBox/boxnwConnect" | sed -n 's:.*<WebSessionID>\([0-9]*\)<.*:\1:p')
login=$(curl -s "http://127.0.0.1:$http/VaultraBox/Admin/boxnwCreateFTPAccount?SID=$sid&PWD=admin" |
  sed -n 's:.*<LoginName>\([^<]*\)<.*:\1:p')
peer() {
  cd "$work" && mkdir -p mirror && cd mirror
  wget -q -m -nH --no-passive-ftp "ftp://$login:admin@127.0.0.1:$ftp/SHR/BOX/DATABASE/" \
    "ftp://$login:admin@127.0.0.1:$ftp/SHR/BOX/DATA/"
  zip -q -r "$work/peer.zip" SHR
}
export -f peer
export work login ftp
measure "wget -m + zip -r" bash -c peer
curl -s "http://127.0.0.1:$http/VaultraBox/Admin/boxnwDeleteFTPAccount?SID=$sid&PWD=admin" >/dev/null

ls -l "$work/vtbox.zip" "$work/peer.zip" | awk '{print $5, $9}'
awk -v a="$(cat "$work/vtbox.secs")" -v b="$(cat "$work/wget -m + zip -r.secs")" \
  'BEGIN { printf "wall-time ratio vtbox / peer pipeline: %.2f\n", a / b }'
