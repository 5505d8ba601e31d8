#!/usr/bin/env bash
# Times the database search of kelvane on a large synthetic database, side by
# side with the common tools that do the same work:
#   INDEX, rare word    kelvane '*INDEX WORD'   vs  rg -Fi -j1 / LC_ALL=C grep -Fi
#   INDEX, common word  the same, with thousands of matching lines to write
#   W with a text       kelvane '*W MOD*.TXT TEXT'  vs  rg -l -Fi -j1
#   W without a text    kelvane '*W MOD*.TXT'   vs  find DIR -name 'MOD*.TXT' -printf '%s %f\n'
# Each command runs several times on cached files; the medians, their ratio
# (kelvane / other: below 1 means kelvane is faster) and kelvane's peak memory
# are printed.
#
# Usage: bench/search.sh [path/to/kelvane]     (default: build/kelvane)
# Environment: RUNS (default 7), INDEX_MB (default 240), DB_FILES (default 20000);
#              KEEP=1 keeps the generated database and prints where it is, and
#              WORK=that place times again on it without generating it anew.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kelvane="$(realpath "${1:-$here/build/kelvane}")"
runs="${RUNS:-7}"
index_mb="${INDEX_MB:-240}"
db_files="${DB_FILES:-20000}"

if [ ! -x "$kelvane" ]; then
    echo "no kelvane binary at $kelvane: run make first, or name it" >&2
    exit 1
fi

# The tools compared against, installed only when missing.
need=()
command -v rg >/dev/null || need+=(ripgrep)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q "${need[@]}" >/dev/null
fi

if [ -n "${WORK:-}" ] && [ -f "$WORK/spool/KELVANE.CFG" ]; then
    work="$WORK"  # a database generated before, by KEEP=1
    reuse=1
else
    work="$(mktemp -d)"
    reuse=0
fi
if [ "${KEEP:-}" = 1 ] || [ "$reuse" = 1 ]; then
    echo "database kept in $work (WORK=$work reuses it)" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
db="$work/spool/DB"
spool="$work/spool"
mkdir -p "$db" "$spool/SUP"

# ---------------------------------------------------------------- the data
if [ "$reuse" = 0 ]; then
echo "generating ${index_mb} MB of index lines and ${db_files} database files..." >&2
# Index lines of 40 to 100 bytes about radio models and modifications. The
# rare word stands in 12 lines in all, the common word in about one in 15.
index_files=8
per_file_bytes=$((index_mb * 1024 * 1024 / index_files))
for i in $(seq 1 "$index_files"); do
    awk -v seed="$i" -v bytes="$per_file_bytes" -v rare_every=$((per_file_bytes / 120)) '
    BEGIN {
        srand(seed);
        n = split("IC FT TS TR DR KX TM ID TH VX", make, " ");
        m = split("alignment power supply receiver transmitter audio squelch display " \
                  "memory battery antenna tuner relay fan noise clone speech processor " \
                  "preamp mixer oscillator board ribbon cable connector calibration", part, " ");
        v = split("modification improved fix for wider coverage of the change to " \
                  "replace adjust remove add see also notes on", verb, " ");
        written = 0; next_rare = rare_every / 2;
        while (written < bytes) {
            line = make[int(rand() * n) + 1] "-" int(rand() * 9000 + 100) " " \
                   verb[int(rand() * v) + 1] " " part[int(rand() * m) + 1] " " \
                   verb[int(rand() * v) + 1] " " part[int(rand() * m) + 1];
            if (rand() < 0.067) line = line " FILTER change";
            if (written >= next_rare) { line = line " Zephyrine kit"; next_rare += rare_every; }
            line = line " see MOD" sprintf("%05d", int(rand() * 20000) + 1) ".TXT";
            printf "%s\r\n", line;
            written += length(line) + 2;
        }
    }' > "$db/INDEX$i.IDX"
done
# Database files of 1 to 6 KB; one in 50 holds the filter text, near its end.
awk -v dir="$db" -v count="$db_files" '
BEGIN {
    srand(7);
    for (f = 1; f <= count; f++) {
        name = sprintf("%s/MOD%05d.TXT", dir, f);
        size = 1024 + int(rand() * 5120);
        text = "";
        while (length(text) < size)
            text = text "This modification improves the receiver of model " \
                   int(rand() * 9000) " by changing the filter network.\r\n";
        if (f % 50 == 0) text = text "A tuning kit is available from the author.\r\n";
        printf "%s", text > name;
        close(name);
    }
}'
printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n100000000\r\n\r\n\r\n' > "$spool/KELVANE.CFG"
fi
du -sh "$db" >&2

# ---------------------------------------------------------------- timing
# Wall time in microseconds of one run of a command in the spool directory.
# Every command writes its output to a file, as kelvane does: grep and rg
# take output to /dev/null as leave to stop at the first match.
time_us() {
    local start end
    start=$(date +%s%N)
    (cd "$spool" && "$@" >"$work/out.txt" 2>/dev/null) || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

median_ms() { sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'; }

peak_kb() {
    (cd "$spool" && /usr/bin/time -v "$@" 2>&1 >/dev/null) |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

run_kelvane() { "$kelvane" "@B1 <N0CALL> *$1"; }

indexes=("$db"/INDEX*.IDX)
cat <<'LEGEND'

What each case measures (wall time of whole runs, files in the page cache):
  INDEX rows  one kelvane run: reading the database directory, every line of
              every *.IDX file searched, the reply file written; against the
              tool searching the same index files, named on its command line.
  W with text one kelvane run: the directory search for MOD*.TXT, every file
              that matches opened and searched for the text (all but its last
              byte); against rg listing the files that hold it.
  W alone     one kelvane run: the directory search for MOD*.TXT, the size of
              every file that matches, the sorted listing; against find
              printing the same names and sizes.
  ratio       kelvane / other: at or below 1 means kelvane is as fast or faster.
  peak KB     kelvane's largest resident set (/usr/bin/time -v).
LEGEND
printf '\n%-52s %10s %10s %7s %10s\n' "case (what is measured)" "kelvane ms" "other ms" "ratio" "peak KB"

# One case: kelvane and the other command take turns, after a run of each to
# warm up, so that a slow moment of the machine falls on both alike.
compare() {  # description, kelvane request, other tool's name, other command...
    local what="$1" req="$2" tool="$3"
    shift 3
    local k=() o=()
    time_us run_kelvane "$req" >/dev/null
    time_us "$@" >/dev/null
    for _ in $(seq 1 "$runs"); do
        k+=("$(time_us run_kelvane "$req")")
        o+=("$(time_us "$@")")
    done
    local km om
    km=$(printf '%s\n' "${k[@]}" | median_ms)
    om=$(printf '%s\n' "${o[@]}" | median_ms)
    printf '%-52s %10s %10s %7s %10s\n' "$what vs $tool" "$km" "$om" "$(ratio "$km" "$om")" \
        "$(peak_kb "$kelvane" "@B1 <N0CALL> *$req")"
}

compare "INDEX rare word" "INDEX ZEPHYRINE" "rg -Fi -j1" rg -Fi -j1 ZEPHYRINE "${indexes[@]}"
compare "INDEX rare word" "INDEX ZEPHYRINE" "grep -Fi" env LC_ALL=C grep -Fi ZEPHYRINE "${indexes[@]}"
compare "INDEX common word" "INDEX FILTER" "rg -Fi -j1" rg -Fi -j1 FILTER "${indexes[@]}"
compare "INDEX common word" "INDEX FILTER" "grep -Fi" env LC_ALL=C grep -Fi FILTER "${indexes[@]}"
compare "W MOD*.TXT TUNING KIT (text filter)" "W MOD*.TXT TUNING KIT" "rg -l -Fi -j1" \
    rg -l -Fi -j1 -g 'MOD*.TXT' 'TUNING KIT' "$db"
compare "W MOD*.TXT (names and sizes)" "W MOD*.TXT" "find" \
    find "$db" -name 'MOD*.TXT' -printf '%s %f\n'

echo
echo "Sizes: $(du -ch "${indexes[@]}" | tail -1 | cut -f1) of index lines in ${#indexes[@]} files;" \
    "$db_files database files; $runs runs each, medians."
(cd "$spool" && run_kelvane "INDEX ZEPHYRINE" &&
    echo "INDEX ZEPHYRINE: $(grep -c 'Zephyrine kit' B1.OUT) lines found" \
        "(rg: $(rg -Fi -j1 ZEPHYRINE "${indexes[@]}" | wc -l))")
(cd "$spool" && run_kelvane "INDEX FILTER" &&
    echo "INDEX FILTER: $(grep -c 'FILTER change' B1.OUT) lines found" \
        "(rg: $(rg -Fi -j1 FILTER "${indexes[@]}" | wc -l))")
(cd "$spool" && run_kelvane "W MOD*.TXT TUNING KIT" &&
    echo "W with text: $(grep -o 'MOD[0-9]*\.TXT' B1.OUT | wc -l) files listed" \
        "(rg: $(rg -l -Fi -j1 -g 'MOD*.TXT' 'TUNING KIT' "$db" | wc -l))")
(cd "$spool" && run_kelvane "W MOD*.TXT" &&
    echo "W alone: $(grep -o 'MOD[0-9]*\.TXT' B1.OUT | wc -l) files listed" \
        "(find: $(find "$db" -name 'MOD*.TXT' | wc -l))")
