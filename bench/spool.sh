#!/usr/bin/env bash
# The cost of a request against the size of the spool directory: kelvane
# answering an I request (the about text) for the caller N0CALL, with the
# call sign as its reply base name as the adapter gives it, in a spool
# directory that holds the more files of 50,000 other callers, against the
# same request in a spool directory of a few files. The two are timed in
# alternating rounds (hyperfine in one spool, then in the other), so that a
# slow moment of the machine falls on both alike; the medians, their ratio
# (goal: at most 1.5) and kelvane's peak memory in the large spool are
# printed.
#
#   bench/spool.sh [KELVANE_BINARY]
#
# Environment: RUNS (rounds of 10 runs each, default 21), CALLERS (the more
# files in the large spool, default 50000).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kelvane="$(realpath "${1:-$here/build/kelvane}")"
rounds="${RUNS:-21}"
callers="${CALLERS:-50000}"
[ -x "$kelvane" ] || { echo "no kelvane binary at $kelvane (build it first)" >&2; exit 1; }

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q "${need[@]}" >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_spool() {  # directory
    mkdir -p "$1/DB" "$1/SUP"
    printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n40\r\n\r\n73 de N0CALL\r\n' >"$1/KELVANE.CFG"
}
few="$work/few"
crowded="$work/crowded"
make_spool "$few"
make_spool "$crowded"
echo "laying out $callers more files..." >&2
awk -v dir="$crowded" -v n="$callers" 'BEGIN {
    for (i = 1; i <= n; i++) {
        call = sprintf("K%dX%c%c", i % 10, 65 + int(i / 10) % 26, 65 + int(i / 260) % 26) sprintf("%03d", int(i / 6760))
        name = sprintf("%s/C%07d.MOR", dir, i)
        printf "%s\r\nRIG%d.2\r\n", call, i % 100 > name
        close(name)
    }
}'

request="@N0CALL <N0CALL> *I"
json="$work/times.json"
times_in() {  # spool directory: hyperfine's 10 times there, in seconds
    (cd "$1" && hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$json" \
        "$kelvane '$request'" >/dev/null 2>&1)
    python3 -c 'import json,sys; print(*json.load(open(sys.argv[1]))["results"][0]["times"])' "$json"
}
k=()
f=()
for _ in $(seq 1 "$rounds"); do
    k+=($(times_in "$crowded"))
    f+=($(times_in "$few"))
done
median() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] * 1000 }'; }
crowded_ms="$(median "${k[@]}")"
few_ms="$(median "${f[@]}")"
peak_kb=$(cd "$crowded" && /usr/bin/time -v "$kelvane" "$request" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

echo "spool directory, $rounds rounds of 10 runs each, medians: $kelvane"
echo "  I, spool of $(ls -f "$crowded" | wc -l) entries   ${crowded_ms} ms, peak ${peak_kb} KB"
echo "  I, spool of $(ls -f "$few" | wc -l) entries       ${few_ms} ms"
echo "  ratio                          $(awk -v a="$crowded_ms" -v b="$few_ms" 'BEGIN { printf "%.2f", a / b }') (goal: at most 1.5)"
