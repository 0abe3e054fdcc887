#!/usr/bin/env bash
# keldra_extract.sh - whole-process extraction by a keldra package against copying the same
# files with `cp --preserve=timestamps` (`cp -r` for trees), side by side with hyperfine, plus
# each one's peak resident memory: what the package costs above writing its files.
#
#   bench/keldra_extract.sh [BUILD_DIR] [CASE...]      (default: build, all cases)
#
# Cases, each a ZIP deflated by zip at level 6 from files of this machine:
#   one    one file of 106 KiB (the numbers 1 to 20000, one a line): start-up costs
#   tree   10,000 small files in many directories: the first 10,000 regular files under 16 KiB
#          of /usr/include and then /usr/share, in sorted order
#   mixed  the C headers of /usr/include and programs from /usr/bin, at least 50 MiB
#          compressed and a few thousand files
# Everything runs in a fresh directory under /dev/shm (tmpfs) when it exists, so that the
# disk does not take part; each run extracts into a new, empty directory, and keldra's tree
# is compared with the source files afterwards. The stub is timed as it ships: a stripped
# copy of BUILD_DIR/bin/keldra, or of KELDRA when that names another stub (another build's,
# to compare). RUNS is the least number of runs per command (default 10; hyperfine does more
# when they are short). THREADS lists the thread settings the package runs with (default
# "default 1": its default, the number of cores up to 8, and --threads 1; say "1 4 8 default"
# for more). ROUNDS (default 3) repeats the whole comparison, its commands in another order
# each round, so that a machine shared with others weighs on all of them alike: the table
# gives each command's median over the rounds' medians and its ratio to the copy's. The peak
# resident memory is measured for each setting. scripts/setup-bench.sh installs what is
# missing (hyperfine, zip, GNU time).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-bench.sh
build=$(realpath "${1:-build}")
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(one tree mixed)
for c in "${cases[@]}"; do
    case "$c" in
        one | tree | mixed) ;;
        *) echo "unknown case: $c (one, tree, mixed)" >&2; exit 2 ;;
    esac
done
stub_source=$(realpath "${KELDRA:-$build/bin/keldra}")
for program in "$stub_source" "$build/bin/mksfx"; do
    [ -x "$program" ] || { echo "missing: $program (build the default preset)" >&2; exit 2; }
done
tmp_root=/dev/shm
[ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_root/keldra_extract.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
strip -o keldra "$stub_source"
echo "stub: $stub_source, stripped $(stat -c %s keldra) bytes"

make_one() {
    mkdir -p tree
    seq 1 20000 >tree/numbers.txt
}

make_tree() {
    mkdir -p tree
    find /usr/include /usr/share -type f -size -16384c -print0 | LC_ALL=C sort -z >files.txt
    head -z -n 10000 files.txt | (cd tree && xargs -0 cp --parents -t .)
}

make_mixed() {
    mkdir -p tree/bin
    cp -r /usr/include tree/include
    local budget=$((110 * 1024 * 1024)) f
    while IFS= read -r -d '' f; do
        [ "$budget" -gt 0 ] || break
        cp "$f" tree/bin/
        budget=$((budget - $(stat -c %s "$f")))
    done < <(find /usr/bin -maxdepth 1 -type f -size -16M -print0 | LC_ALL=C sort -z)
}

rss() {
    rm -rf out && mkdir out && ln package out/package
    /usr/bin/time -f '%M' -o rss.txt sh -c "$1" </dev/null >/dev/null
    echo "$(($(cat rss.txt) / 1024)) MiB"
}

run_case() {
    local name=$1
    echo "=== $name"
    rm -rf tree out bench.zip package times.md
    "make_$name"
    # Links (/usr/include has some, pointing out of the tree) are not what is measured.
    find tree -type l -delete
    (cd tree && zip -q -r -6 ../bench.zip .)
    local files raw packed
    files=$(find tree -type f | wc -l)
    raw=$(du -sb tree | cut -f1)
    packed=$(stat -c %s bench.zip)
    if [ "$name" = mixed ] && [ "$packed" -lt $((50 * 1024 * 1024)) ]; then
        echo "archive too small: $packed bytes" >&2
        exit 1
    fi
    "$build/bin/mksfx" ./keldra bench.zip package
    echo "$files files, $(find tree -mindepth 1 -type d | wc -l) directories, $raw bytes," \
        "deflated to $packed bytes; package $(stat -c %s package) bytes"

    # Without a shell (hyperfine -N), stdin at its end: a package extracts into its own
    # directory when the end of input presses OK, so each run gets a fresh directory with
    # a link to the package in it, and the copy writes into the same kind.
    local copy="cp -r --preserve=timestamps tree/. out/"
    local -a names=("cp --preserve=timestamps") commands=("$copy")
    local t
    for t in ${THREADS:-default 1}; do
        if [ "$t" = default ]; then
            names+=("keldra")
            commands+=("out/package")
        else
            names+=("keldra --threads $t")
            commands+=("out/package --threads $t")
        fi
    done
    local round i k n=${#names[@]}
    for round in $(seq 1 "${ROUNDS:-3}"); do
        local -a args=()
        for i in $(seq 0 $((n - 1))); do
            k=$(((i + round - 1) % n))
            args+=(--command-name "${names[$k]}" "${commands[$k]}")
        done
        echo "round $round, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
        hyperfine -N --warmup 3 --min-runs "${RUNS:-10}" \
            --prepare "sh -c 'rm -rf out && mkdir out && ln package out/package'" \
            "${args[@]}" --export-json "round$round.json" >/dev/null
    done
    python3 - round*.json <<'EOF'
import json, statistics, sys
medians = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        medians.setdefault(r["command"], []).append(r["median"])
cp = statistics.median(medians["cp --preserve=timestamps"])
print("| command | median (s) | ratio to cp |")
print("|---|---|---|")
for name, values in medians.items():
    m = statistics.median(values)
    print(f"| {name} | {m:.4f} | {m / cp:.2f} |")
EOF
    rm -f round*.json

    echo "peak RSS cp: $(rss "$copy")"
    for i in $(seq 1 $((n - 1))); do
        echo "peak RSS ${names[$i]}: $(rss "${commands[$i]}")"
    done
    rm out/package
    diff -r tree out && echo "keldra's tree is the source's"
}

for c in "${cases[@]}"; do
    run_case "$c"
done
