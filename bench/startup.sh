#!/usr/bin/env bash
# Start-up cost: kelvane answering an I request (the about text) against
# /bin/true, the cheapest program the system can start, timed the same way,
# many runs each in alternating rounds; then kelvane's peak memory for one
# such run, and the load of the machine while it was measured.
#
#   bench/startup.sh [KELVANE_BINARY] [RUNS]
#
# The binary defaults to build/kelvane, RUNS to 2000. hyperfine is used when
# installed, else a shell loop timed with date +%s%N (the shell's fork and
# wait are in both figures alike). The peak memory comes from /usr/bin/time -v, which
# is installed with apt-get when missing and the script runs as root.
set -euo pipefail

binary="$(realpath "${1:-build/kelvane}")"
runs="${2:-2000}"
[ -x "$binary" ] || { echo "no kelvane binary at $binary (build it first)" >&2; exit 1; }

spool="$(mktemp -d)"
trap 'rm -rf "$spool"' EXIT
mkdir -p "$spool/DB" "$spool/SUP"
printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n40\r\n\r\n73 de N0CALL\r\n' >"$spool/KELVANE.CFG"
cd "$spool"

request=("@U1 <N0CALL> *I")
"$binary" "${request[@]}"
[ -s U1.OUT ] || { echo "kelvane wrote no reply" >&2; exit 1; }

# The median wall time of one run of each command, in microseconds, timed
# in alternating rounds, so that a change in the machine's load meanwhile
# falls on both alike. Without hyperfine, the mean of a shell loop.
rounds=10
per_round=$((runs / rounds))
if command -v hyperfine >/dev/null; then
    how="hyperfine, $rounds alternating rounds, medians"
    true_times=()
    kelvane_times=()
    for ((r = 0; r < rounds; r++)); do
        hyperfine -N --warmup 20 --runs "$per_round" --export-json "$spool/h.json" -- /bin/true \
            "$binary '${request[0]}'" >/dev/null 2>&1
        read -r -a pair < <(python3 -c 'import json,sys
r = json.load(open(sys.argv[1]))["results"]
print(" ".join(",".join(str(t) for t in x["times"]) for x in r))' "$spool/h.json")
        true_times+=(${pair[0]//,/ })
        kelvane_times+=(${pair[1]//,/ })
    done
    median_us() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] * 1e6 }'; }
    true_us=$(median_us "${true_times[@]}")
    kelvane_us=$(median_us "${kelvane_times[@]}")
else
    how="shell loop, $rounds alternating rounds"
    true_ns=0
    kelvane_ns=0
    for ((i = 0; i < 50; i++)); do
        /bin/true
        "$binary" "${request[@]}" 2>/dev/null
    done
    for ((r = 0; r < rounds; r++)); do
        start=$(date +%s%N)
        for ((i = 0; i < per_round; i++)); do /bin/true; done
        middle=$(date +%s%N)
        for ((i = 0; i < per_round; i++)); do "$binary" "${request[@]}" 2>/dev/null; done
        end=$(date +%s%N)
        true_ns=$((true_ns + middle - start))
        kelvane_ns=$((kelvane_ns + end - middle))
    done
    true_us=$((true_ns / (per_round * rounds) / 1000))
    kelvane_us=$((kelvane_ns / (per_round * rounds) / 1000))
fi
ratio=$(awk -v k="$kelvane_us" -v t="$true_us" 'BEGIN { printf "%.2f", k / t }')

if [ ! -x /usr/bin/time ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
fi
if [ -x /usr/bin/time ]; then
    peak_kb=$(/usr/bin/time -v "$binary" "${request[@]}" 2>&1 >/dev/null |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    true_kb=$(/usr/bin/time -v /bin/true 2>&1 | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
else
    peak_kb="?"
    true_kb="?"
fi

echo "start-up, $runs runs each ($how), load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) processors: $binary"
echo "  /bin/true        ${true_us} us per run, peak ${true_kb} KB"
echo "  kelvane I        ${kelvane_us} us per run, peak ${peak_kb} KB"
echo "  ratio            ${ratio} (goal: at most 1.2)"
