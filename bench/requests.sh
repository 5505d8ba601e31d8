#!/usr/bin/env bash
# What one request costs the BBS, which waits for it, against its anchor:
#   spool    kelvane answering an I request (the about text) for the caller
#            N0CALL, with the call sign as its reply base name as the adapter
#            gives it, in a spool directory that holds the more files of
#            50,000 other callers, against the same request in a spool
#            directory of a few files (goal: at most 1.5)
#            (and what one question for a name costs with each system call
#            that can ask it, in the large spool: bench/lookup_calls_bench.cpp)
#   adapter  the same request as a PG call through kelvane-fbb (its settings
#            read, the caller's lock taken, kelvane run as the serving user,
#            the reply passed on), against kelvane alone (goal: at most 1.3)
# Each pair is timed in alternating rounds (hyperfine in one place, then in
# the other), so that a slow moment of the machine falls on both alike; the
# medians, their ratio and the peak memory of each are printed.
#
#   bench/requests.sh [BUILD_DIRECTORY]     (default: build)
#
# Environment: RUNS (rounds of 10 runs each, default 21), CALLERS (the more
# files in the large spool, default 50000). The adapter job runs only as
# root, which kelvane-fbb needs to serve as the user nobody.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/common.sh"
build="$(realpath "${1:-$here/build}")"
kelvane="$build/kelvane"
adapter="$build/kelvane-fbb"
rounds="${RUNS:-21}"
callers="${CALLERS:-50000}"
[ -x "$kelvane" ] || { echo "no kelvane binary at $kelvane (build it first)" >&2; exit 1; }

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
install_missing ${need[@]+"${need[@]}"}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

make_spool() {  # directory
    mkdir -p "$1/DB" "$1/SUP"
    printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n40\r\n\r\n73 de N0CALL\r\n' >"$1/KELVANE.CFG"
}

json="$work/times.json"
# hyperfine's 10 times, in seconds, of a command in a directory.
times_in() {  # directory, command
    (cd "$1" && hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$json" "$2" \
        >/dev/null 2>&1)
    hyperfine_times "$json" 0
}
peak_kb() {  # directory, command words...
    (cd "$1" && shift && /usr/bin/time -v "$@" 2>&1 >/dev/null) |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
# Times two commands, each in its directory, in alternating rounds and
# prints the line of the job.
pair() {  # label, goal, directory, command, anchor label, directory, command
    local a=() b=()
    for _ in $(seq 1 "$rounds"); do
        a+=($(times_in "$3" "$4"))
        b+=($(times_in "$6" "$7"))
    done
    local am bm
    am="$(median_ms 2 "${a[@]}")"
    bm="$(median_ms 2 "${b[@]}")"
    printf '%-34s %8s ms  %-26s %8s ms  ratio %s (goal: at most %s)\n' "$1" "$am" "$5" "$bm" \
        "$(awk -v a="$am" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')" "$2"
}

request="@N0CALL <N0CALL> *I"
few="$work/few"
crowded="$work/crowded"
make_spool "$few"
make_spool "$crowded"
echo "laying out $callers more files..." >&2
awk -v dir="$crowded" -v n="$callers" 'BEGIN {
    for (i = 1; i <= n; i++) {
        name = sprintf("%s/C%07d.MOR", dir, i)
        printf "K%dX%05d\r\nRIG%d.2\r\n", i % 10, i, i % 100 > name
        close(name)
    }
}'

echo "$rounds rounds of 10 runs each, medians; $(nproc) processors; $build"
pair "I, spool of $(ls -f "$crowded" | wc -l) entries" 1.5 "$crowded" "$kelvane '$request'" \
    "I, spool of $(ls -f "$few" | wc -l) entries" "$few" "$kelvane '$request'"
echo "  peak memory: $(peak_kb "$crowded" "$kelvane" "$request") KB in the large spool"

# What one question for a spelling costs with each system call that can ask
# it, in the large spool, where the answer is "no such file".
if command -v c++ >/dev/null; then
    c++ -O2 -std=c++20 -o "$work/lookup_calls" "$here/bench/lookup_calls_bench.cpp"
    "$work/lookup_calls" "$crowded" N0CALL.MOR 2000
fi

if [ "$(id -u)" = 0 ] && [ -x "$adapter" ] && id nobody >/dev/null 2>&1; then
    # The adapter's settings, an fbb.conf, and the spool directory of the
    # serving user; the PG call starts in a directory of its own, as the BBS
    # starts it.
    spool="$work/adapter"
    make_spool "$spool"
    chown -R nobody "$spool"
    mkdir "$work/pg"
    printf 'callsign = N0BBS.#TEST.XX.EU\nsysop = N1CALL\nimport = %s/mail.in\n' "$work" \
        >"$work/fbb.conf"
    printf 'spool = %s\nkelvane = %s\nfbb_conf = %s/fbb.conf\nuser = nobody\nrequest_log =\n' \
        "$spool" "$kelvane" "$work" >"$work/kelvane-fbb.conf"
    export KELVANE_FBB_CONF="$work/kelvane-fbb.conf" FBBCONF="$work/fbb.conf"
    pair "I as a PG call through kelvane-fbb" 1.3 "$work/pg" "$adapter N0CALL-0 0 0 0 I" \
        "kelvane alone" "$spool" "$kelvane '$request'"
    echo "  peak memory: $(peak_kb "$work/pg" "$adapter" N0CALL-0 0 0 0 I) KB kelvane-fbb"
else
    echo "adapter job skipped: it needs root, the user nobody and $adapter"
fi
