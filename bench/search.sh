#!/usr/bin/env bash
# Times the database search and retrieval of kelvane on large synthetic
# databases, side by side with the tools a sysop would use instead:
#   INDEX, rare word    kelvane '*INDEX WORD'   vs  rg -Fi -j1 FILES (one thread, handed the
#                       index files), rg -Fi -g '*.IDX' WORD DB (all its threads, finding
#                       the index files itself, as kelvane does), LC_ALL=C grep -Fi FILES
#   INDEX, common word  the same, with a quarter of a million matching lines to write
#   W with a text       kelvane '*W MOD*.TXT TEXT'  vs  rg -l -Fi -j1 / rg -l -Fi (threads)
#   W without a text    kelvane '*W MOD*.TXT'   vs  find DB -name 'MOD*.TXT' -printf '%s %f\n'
#   READ                kelvane '*D MOD00001.TXT' vs cat DB/MOD00001.TXT, with the database
#                       directory at DB_FILES entries and at READ_FILES entries
# Each pair runs in alternating rounds on cached files, so that a slow moment
# of the machine falls on both alike; the medians, their ratio (kelvane /
# other: below 1 means kelvane is faster), the goal for that ratio and
# kelvane's peak memory are printed. With SCALE=1 the index search, the
# listings and READ are timed once more on databases of growing size, to show
# that the cost grows in proportion to what is searched and READ stays flat.
#
# Usage: bench/search.sh [path/to/kelvane]     (default: build/kelvane)
# Environment: RUNS (rounds, default 7), INDEX_MB (default 200), DB_FILES
#              (default 20000), READ_FILES (default 200000), SCALE=1 (the
#              series 25/200/1600 MB of index lines and 2,000/20,000/200,000
#              files; SCALE=W that series of listings and READ alone, with no
#              index lines made); KEEP=1 keeps the generated databases and prints where
#              they are, and WORK=that place times again on them; ONLY=TEXT
#              times only the cases whose description holds TEXT (for
#              example ONLY=CRYSTAL).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/common.sh"
kelvane="$(realpath "${1:-$here/build/kelvane}")"
runs="${RUNS:-7}"
index_mb="${INDEX_MB:-200}"
db_files="${DB_FILES:-20000}"
read_files="${READ_FILES:-200000}"

if [ ! -x "$kelvane" ]; then
    echo "no kelvane binary at $kelvane: run make first, or name it" >&2
    exit 1
fi

# The tools compared against and the timer, installed only when missing.
need=()
command -v rg >/dev/null || need+=(ripgrep)
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
install_missing ${need[@]+"${need[@]}"}

if [ -n "${WORK:-}" ] && [ -d "$WORK" ]; then
    work="$WORK"  # databases generated before, by KEEP=1
else
    work="$(mktemp -d)"
fi
if [ "${KEEP:-}" = 1 ] || [ -n "${WORK:-}" ]; then
    echo "databases kept in $work (WORK=$work reuses them)" >&2
else
    trap 'rm -rf "$work"' EXIT
fi

# ---------------------------------------------------------------- the data
# A spool directory with KELVANE.CFG naming DB\ as the database (max files
# 100,000,000, so that no reply is cut) and an empty support directory.
make_spool() {  # directory
    mkdir -p "$1/DB" "$1/SUP"
    printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n100000000\r\n\r\n\r\n' >"$1/KELVANE.CFG"
}

# Index lines of 40 to 100 bytes about radio models and modifications, in 8
# index files: the rare word ZEPHYRINE stands in one line of 120 per file's
# share, the common word FILTER in about one line in 15, the commoner word
# CRYSTAL in about one line in 3.
make_indexes() {  # database directory, megabytes in all
    local per_file_bytes=$(($2 * 1024 * 1024 / 8))
    for i in 1 2 3 4 5 6 7 8; do
        awk -v seed="$i" -v bytes="$per_file_bytes" -v rare_every=$((per_file_bytes / 120)) '
        BEGIN {
            srand(seed);
            n = split("AX FR KN TQ VL MR ZD HB QS WY", make, " ");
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
                if (rand() < 0.333) line = line " CRYSTAL swap";
                if (written >= next_rare) { line = line " Zephyrine kit"; next_rare += rare_every; }
                line = line " see MOD" sprintf("%05d", int(rand() * 20000) + 1) ".TXT";
                printf "%s\r\n", line;
                written += length(line) + 2;
            }
        }' >"$1/INDEX$i.IDX"
    done
}

# Database files MOD00001.TXT on of 1 to 6 KB; one in 50 holds the filter
# text, near its end.
make_texts() {  # database directory, count
    awk -v dir="$1" -v count="$2" '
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
}

# Small database files, for a directory that is large in entries only.
make_small_texts() {  # database directory, count
    awk -v dir="$1" -v count="$2" 'BEGIN {
        for (f = 1; f <= count; f++) {
            name = sprintf("%s/MOD%05d.TXT", dir, f);
            printf "Part %d of the modification notes.\r\n", f > name;
            close(name);
        }
    }'
}

# A spool directory with its database, made once in the work directory.
database() {  # name, index megabytes (0: none), text files, small files (0/1)
    local spool="$work/$1"
    if [ ! -f "$spool/.made" ]; then
        echo "generating $1: $2 MB of index lines, $3 database files..." >&2
        rm -rf "$spool"
        make_spool "$spool"
        [ "$2" -gt 0 ] && make_indexes "$spool/DB" "$2"
        if [ "$4" = 1 ]; then
            make_small_texts "$spool/DB" "$3"
        else
            make_texts "$spool/DB" "$3"
        fi
        touch "$spool/.made"
    fi
    # Into the page cache: every measurement is of cached files.
    cat "$spool"/DB/* >/dev/null 2>&1 || find "$spool/DB" -type f -exec cat {} + >/dev/null
    echo "$spool"
}

# ---------------------------------------------------------------- timing
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

peak_kb() {  # spool directory, request
    (cd "$1" && /usr/bin/time -v "$kelvane" "@B1 <N0CALL> *$2" 2>&1 >/dev/null) |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

# The medians in ms of kelvane's request and of the other command, run in
# the spool directory in alternating rounds of hyperfine (no shell between,
# output through a pipe, so that no tool stops early at /dev/null, or into
# a file when OUTPUT=file).
medians() {  # spool directory, kelvane request, other command
    local spool="$1" request="$2" other="$3" json="$work/times.json"
    local output=pipe
    [ "${OUTPUT:-}" = file ] && output="$work/output"
    local k=() o=()
    for _ in $(seq 1 "$runs"); do
        (cd "$spool" && hyperfine -N --output="$output" --warmup 1 --runs 3 --export-json "$json" \
            "$kelvane '@B1 <N0CALL> *$request'" "$other" >/dev/null 2>&1)
        k+=($(hyperfine_times "$json" 0))
        o+=($(hyperfine_times "$json" 1))
    done
    echo "$(median_ms 1 "${k[@]}") $(median_ms 1 "${o[@]}")"
}

header() {
    printf '\n%-44s %-34s %8s %8s %6s %6s %8s\n' "case" "against" "kelvane" "other" "ratio" "goal" "peak KB"
    printf '%-44s %-34s %8s %8s %6s %6s %8s\n' "" "" "ms" "ms" "" "" ""
}

compare() {  # spool directory, description, kelvane request, goal (- for none), other's label, other command
    local spool="$1" what="$2" request="$3" goal="$4" label="$5" other="$6"
    case "$what" in *"${ONLY:-}"*) ;; *) return 0 ;; esac
    read -r km om < <(medians "$spool" "$request" "$other")
    printf '%-44s %-34s %8s %8s %6s %6s %8s\n' "$what" "$label" "$km" "$om" "$(ratio "$km" "$om")" \
        "$goal" "$(peak_kb "$spool" "$request")"
}

# ---------------------------------------------------------------- the cases
cat <<'LEGEND'

What each case measures (wall time of whole runs, files in the page cache):
  INDEX  one kelvane run: the database directory read, every line of every *.IDX
         file searched, the reply file written
  W      one kelvane run: the directory search for MOD*.TXT, each file's size, or
         each file searched for the text (all but its last byte), the listing
  READ   one kelvane run: the reply with the file's text, its trail and banner
  ratio  kelvane / other (below 1: kelvane is faster); goal: the most it may be
LEGEND

# The table on the main database, and what kelvane found there (all but SCALE=W).
if [ "${SCALE:-}" != W ]; then
main="$(database main "$index_mb" "$db_files" 0)"
indexes="$(cd "$main" && echo DB/INDEX*.IDX)"
echo
echo "Database: $(du -ch "$main"/DB/INDEX*.IDX | tail -1 | cut -f1) of index lines in 8 files;" \
    "$db_files database files of 1 to 6 KB, one directory of $(ls -f "$main/DB" | wc -l) entries;" \
    "$(nproc) processors; $runs rounds of 3 runs each, medians."
header
compare "$main" "INDEX rare word" "INDEX ZEPHYRINE" 0.70 "rg -Fi -j1 (index files)" \
    "rg -Fi -j1 ZEPHYRINE $indexes"
compare "$main" "INDEX rare word" "INDEX ZEPHYRINE" 1.00 "rg -Fi -g '*.IDX' (threads)" \
    "rg -Fi -g '*.IDX' ZEPHYRINE DB"
compare "$main" "INDEX rare word" "INDEX ZEPHYRINE" - "LC_ALL=C grep -Fi (index files)" \
    "env LC_ALL=C grep -Fi ZEPHYRINE $indexes"
compare "$main" "INDEX common word" "INDEX FILTER" - "rg -Fi -j1 (index files)" \
    "rg -Fi -j1 FILTER $indexes"
compare "$main" "INDEX common word" "INDEX FILTER" - "rg -Fi -g '*.IDX' (threads)" \
    "rg -Fi -g '*.IDX' FILTER DB"
# The commoner word in about a third of the lines, with max files 1,000,000
# (the same database), both writing to a file.
common="$work/common"
if [ ! -d "$common" ]; then
    mkdir -p "$common/SUP"
    ln -s "$main/DB" "$common/DB"
    printf 'Bench Site\r\nDB\\\r\nSUP\\\r\n1000000\r\n\r\n\r\n' >"$common/KELVANE.CFG"
fi
OUTPUT=file compare "$common" "INDEX CRYSTAL, max files 1,000,000" "INDEX CRYSTAL" 1.00 \
    "rg -Fi -g '*.IDX' (threads), to a file" "rg -Fi -g '*.IDX' CRYSTAL DB"
compare "$main" "W MOD*.TXT TUNING KIT (text filter)" "W MOD*.TXT TUNING KIT" - "rg -l -Fi -j1" \
    "rg -l -Fi -j1 -g 'MOD*.TXT' 'TUNING KIT' DB"
compare "$main" "W MOD*.TXT TUNING KIT (text filter)" "W MOD*.TXT TUNING KIT" 1.00 \
    "rg -l -Fi (threads)" "rg -l -Fi -g 'MOD*.TXT' 'TUNING KIT' DB"
compare "$main" "W MOD*.TXT (names and sizes)" "W MOD*.TXT" 0.60 "find -name -printf '%s %f'" \
    "find DB -name 'MOD*.TXT' -printf '%s %f\\n'"
compare "$main" "READ at $db_files entries" "D MOD00001.TXT" 2.00 "cat" "cat DB/MOD00001.TXT"
case "READ at $read_files entries" in
*"${ONLY:-}"*) large="$(database "read$read_files" 0 "$read_files" 1)" ;;
*) large="" ;;
esac
compare "$large" "READ at $read_files entries" "D MOD00001.TXT" 2.00 "cat" "cat DB/MOD00001.TXT"

# What kelvane found against what the tools found, so that no figure above
# comes from a search that did less.
(cd "$main" && "$kelvane" "@B1 <N0CALL> *INDEX ZEPHYRINE" &&
    echo "INDEX ZEPHYRINE: $(grep -c 'Zephyrine kit' B1.OUT) lines (rg: $(rg -Fi ZEPHYRINE $indexes | wc -l))")
(cd "$main" && "$kelvane" "@B1 <N0CALL> *INDEX FILTER" &&
    echo "INDEX FILTER: $(grep -c 'FILTER change' B1.OUT) lines (rg: $(rg -Fi FILTER $indexes | wc -l))")
(cd "$main" && "$kelvane" "@B1 <N0CALL> *W MOD*.TXT TUNING KIT" &&
    echo "W with text: $(grep -o 'MOD[0-9]*\.TXT' B1.OUT | wc -l) files" \
        "(rg: $(rg -l -Fi -g 'MOD*.TXT' 'TUNING KIT' DB | wc -l))")
(cd "$main" && "$kelvane" "@B1 <N0CALL> *W MOD*.TXT" &&
    echo "W alone: $(grep -o 'MOD[0-9]*\.TXT' B1.OUT | wc -l) files (find: $(find DB -name 'MOD*.TXT' | wc -l))")
fi

[ "${SCALE:-}" = 1 ] || [ "${SCALE:-}" = W ] || exit 0

# ---------------------------------------------------------------- scaling
echo
echo "Scaling: the index search over 25, 200 and 1,600 MB of index lines (with 2,000 database"
echo "files beside them), and the listings and READ over 2,000, 20,000 and 200,000 files."
header
for mb in 25 200 1600; do
    [ "$SCALE" = W ] && break
    spool="$(database "index$mb" "$mb" 2000 1)"
    compare "$spool" "INDEX rare word, $mb MB" "INDEX ZEPHYRINE" 0.70 "rg -Fi -j1 (index files)" \
        "rg -Fi -j1 ZEPHYRINE $(cd "$spool" && echo DB/INDEX*.IDX)"
    compare "$spool" "INDEX rare word, $mb MB" "INDEX ZEPHYRINE" 1.00 "rg -Fi -g '*.IDX' (threads)" \
        "rg -Fi -g '*.IDX' ZEPHYRINE DB"
done
for files in 2000 20000 200000; do
    spool="$(database "files$files" 0 "$files" 0)"
    compare "$spool" "W MOD*.TXT, $files files" "W MOD*.TXT" 0.60 "find -name -printf '%s %f'" \
        "find DB -name 'MOD*.TXT' -printf '%s %f\\n'"
    compare "$spool" "W MOD*.TXT TUNING KIT, $files files" "W MOD*.TXT TUNING KIT" 1.00 \
        "rg -l -Fi (threads)" "rg -l -Fi -g 'MOD*.TXT' 'TUNING KIT' DB"
    compare "$spool" "READ, $files files" "D MOD00001.TXT" 2.00 "cat" "cat DB/MOD00001.TXT"
done
