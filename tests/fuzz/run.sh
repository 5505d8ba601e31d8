#!/usr/bin/env bash
# Runs fuzz targets for a while each and fails when one of them crashes.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# BUILD_DIR is a build with -DKELVANE_FUZZ=ON; TARGET is a name such as
# read_line (default: every target built there). Each target starts from its
# seed corpus in tests/fuzz/corpus/<target>/ and grows a working copy of it in
# BUILD_DIR/fuzz-work/<target>/corpus, so the seeds in the tree stay as they
# are. Crash inputs are kept as BUILD_DIR/fuzz-work/<target>/crash-*. Paths are
# made absolute: some targets change into a scratch directory of their own.
# FUZZ_JOBS (default 1) runs that many targets at the same time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
jobs="${FUZZ_JOBS:-1}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$build"/*_fuzz; do
        name="$(basename "$binary")"
        targets+=("${name%_fuzz}")
    done
fi

run_one() {
    local target="$1"
    local work="$build/fuzz-work/$target"
    mkdir -p "$work/corpus"
    cp -n "$here/corpus/$target"/* "$work/corpus/" 2>/dev/null || true
    # Every run of the whole program writes to the screen (standard error).
    local quiet=()
    [ "$target" = whole_run ] && quiet=(-close_fd_mask=3)
    # The targets' scratch directories go below the work directory: libFuzzer
    # does not always end the process in a way that lets them clean up.
    rm -rf "$work/tmp"
    mkdir -p "$work/tmp"
    if TMPDIR="$work/tmp" "$build/${target}_fuzz" "$work/corpus" -max_total_time="$seconds" \
        -artifact_prefix="$work/" -print_final_stats=1 "${quiet[@]}" >"$work/log" 2>&1; then
        rm -rf "$work/tmp"
        echo "fuzz $target: $(grep -E '^Done|stat::number_of_executed_units' "$work/log" | tail -1)"
    else
        echo "fuzz $target: FAILED, see $work/log and $work/crash-*"
        tail -40 "$work/log"
        return 1
    fi
}

status=0
pids=()
for target in "${targets[@]}"; do
    run_one "$target" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
exit $status
