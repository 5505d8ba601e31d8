# What the benchmark scripts share; sourced, never run.

# Installs the Debian packages named, when any is named: the tools a
# benchmark needs that the machine lacks.
install_missing() {  # package...
    [ $# -gt 0 ] || return 0
    echo "installing $*" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q "$@" >/dev/null
}

# The times in seconds of one command of a hyperfine JSON export, on one line.
hyperfine_times() {  # JSON file, the command's place among the results (from 0)
    python3 -c 'import json,sys; print(*json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["times"])' \
        "$1" "$2"
}

# The median of times in seconds, in milliseconds with this many decimals.
median_ms() {  # decimals, times...
    local decimals="$1"
    shift
    printf '%s\n' "$@" | sort -g |
        awk -v form="%.${decimals}f" '{ t[NR] = $1 } END { printf form, t[int((NR + 1) / 2)] * 1000 }'
}
