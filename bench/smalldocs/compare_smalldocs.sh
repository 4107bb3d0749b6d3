#!/usr/bin/env bash
# Backup and restore of a store of small documents against the same jobs done
# by hand with peer tools, on the simulated device, in interleaved runs:
#   backup:  vtbox backup   vs  wget -m of the boxes + zip -r of the tree
#            (and the floor: tar | pigz -p2 of the store's own tree, no network)
#   restore: vtbox restore into an emptied device
#            vs  unzip of the zip -r file + one curl upload run of every file
# Prints every run, the medians, the ratios and vtbox's peak memory.
#
#   bench/smalldocs/compare_smalldocs.sh [BUILD_DIR] [BOXES] [FOLDERS] [DOCS] [PAGE_KB] [RUNS]
#
# Defaults: build-bench, 3 boxes x (top level + 3 folders) x 125 documents of
# one 20 KB page: 1,500 documents; 3 runs.
set -euo pipefail
build=${1:-build-bench}
boxes=${2:-3}
folders=${3:-3}
docs=${4:-125}
page_kb=${5:-20}
runs=${6:-3}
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

"$sim" --store "$work/store" --seed --boxes "$boxes" --folders "$folders" --docs "$docs" --pages 1 \
  --page-kb "$page_kb" --address 127.0.0.1 --http-port 0 --ftp-port 0 --password admin >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 600); do grep -q '^ftp port' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
http=$(sed -n 's/^http port //p' "$work/sim.out")
ftp=$(sed -n 's/^ftp port //p' "$work/sim.out")
ndocs=$(find "$work/store/SHR/BOX/DATA" -name 'D0000???.XML' | wc -l)
files=$(find "$work/store/SHR/BOX" -type f | wc -l)
bytes=$(du -sb "$work/store/SHR/BOX" | cut -f1)
echo "store: $ndocs documents, $files files, $((bytes / 1048576)) MB; load: $(cut -d' ' -f1-3 /proc/loadavg)"
cp -a "$work/store/SHR" "$work/pristine"

export VTBOX_PASSWORD=admin
all=$(seq -s, 1 "$boxes")
page() { curl -s "http://127.0.0.1:$http/VaultraBox/$1"; }
sid() { page boxnwConnect | sed -n 's:.*<WebSessionID>\([0-9]*\)<.*:\1:p'; }
empty_device() {
  local s; s=$(sid)
  page "Admin/boxnwDeleteAllBox?SID=$s&PWD=admin" >/dev/null
  page "boxnwDisconnect?SID=$s" >/dev/null || true
}
restore_store() {  # the seeded store back, for the next backup
  rm -rf "$work/store/SHR" && cp -a "$work/pristine" "$work/store/SHR"
}

measure() {  # label, command... -> appends "secs kb" to $work/<label>
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r secs kb <"$work/time"
  printf '  %-26s %8.2f s %9d KB peak\n' "$label" "$secs" "$kb"
  echo "$secs $kb" >>"$work/$label"
}

peer_backup() {
  local s login
  s=$(sid)
  login=$(page "Admin/boxnwCreateFTPAccount?SID=$s&PWD=admin" | sed -n 's:.*<LoginName>\([^<]*\)<.*:\1:p')
  rm -rf "$work/mirror" "$work/peer.zip" && mkdir -p "$work/mirror" && cd "$work/mirror"
  wget -q -m -nH --no-passive-ftp "ftp://$login:admin@127.0.0.1:$ftp/SHR/BOX/DATABASE/" \
    "ftp://$login:admin@127.0.0.1:$ftp/SHR/BOX/DATA/"
  zip -q -r "$work/peer.zip" SHR
  page "Admin/boxnwDeleteFTPAccount?SID=$s&PWD=admin" >/dev/null
}
floor() {
  tar -cf - -C "$work/store" SHR | pigz -p2 >"$work/floor.tgz"
}
peer_restore() {
  local s login
  s=$(sid)
  login=$(page "Admin/boxnwCreateFTPAccount?SID=$s&PWD=admin" | sed -n 's:.*<LoginName>\([^<]*\)<.*:\1:p')
  rm -rf "$work/unzipped" && mkdir -p "$work/unzipped" && cd "$work/unzipped"
  unzip -q "$work/peer.zip"
  find SHR -type f | sed "s|.*|upload-file = \"&\"\nurl = \"ftp://$login:admin@127.0.0.1:$ftp/&\"|" >"$work/uploads.cfg"
  curl -s -P - --ftp-create-dirs --ftp-method multicwd -S -K "$work/uploads.cfg"
  page "Admin/boxnwDeleteFTPAccount?SID=$s&PWD=admin" >/dev/null
}
export -f peer_backup floor peer_restore page sid
export work http ftp

for run in $(seq 1 "$runs"); do
  echo "run $run"
  restore_store
  measure "vtbox backup" "$vtbox" --host 127.0.0.1 --port "$http" --ftp-port "$ftp" backup --boxes "$all" \
    --output "$work/vtbox.zip"
  rm -f "$work/vtbox.zip.keep" && cp "$work/vtbox.zip" "$work/vtbox.zip.keep"
  measure "wget -m + zip -r" bash -c peer_backup
  measure "tar | pigz -p2 (floor)" bash -c floor
  empty_device
  measure "vtbox restore" "$vtbox" --host 127.0.0.1 --port "$http" --ftp-port "$ftp" restore \
    --input "$work/vtbox.zip.keep" --boxes "$all" --mode keep-both
  restored=$(find "$work/store/SHR/BOX/DATA" -name 'D0000???.XML' | wc -l)
  [ "$restored" = "$ndocs" ] || { echo "vtbox restore left $restored of $ndocs documents"; exit 1; }
  empty_device
  measure "unzip + curl upload" bash -c peer_restore
  restored=$(find "$work/store/SHR/BOX/DATA" -name 'D0000???.XML' | wc -l)
  [ "$restored" = "$ndocs" ] || { echo "the upload pipeline left $restored of $ndocs documents"; exit 1; }
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m() { cut -d' ' -f1 "$work/$1" | median; }
peak() { cut -d' ' -f2 "$work/$1" | sort -n | tail -1; }
echo "medians over $runs runs ($ndocs documents; load now: $(cut -d' ' -f1-3 /proc/loadavg)):"
for l in "vtbox backup" "wget -m + zip -r" "tar | pigz -p2 (floor)" "vtbox restore" "unzip + curl upload"; do
  printf '  %-26s %8.2f s  peak %d KB\n' "$l" "$(m "$l")" "$(peak "$l")"
done
awk -v a="$(m "vtbox backup")" -v b="$(m "wget -m + zip -r")" -v f="$(m "tar | pigz -p2 (floor)")" \
  -v r="$(m "vtbox restore")" -v p="$(m "unzip + curl upload")" 'BEGIN {
  printf "backup / pipeline %.2f   backup / floor %.2f   restore / pipeline %.2f\n", a / b, a / f, r / p }'
