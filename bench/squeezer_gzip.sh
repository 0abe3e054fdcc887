#!/usr/bin/env bash
# squeezer_gzip.sh - whole-process LZH expansion and compression by squeeze against gzip on
# the same text, timed with hyperfine in tmpfs, plus each one's peak resident memory.
#
#   bench/squeezer_gzip.sh [BUILD_DIR] [FILE]      (default: build, the machine's text)
#
# The text is FILE, or else 12 MiB of this machine's license texts, copyright files (up to a
# third) and manual pages, in sorted path order: the text corpus of bench_squeezer_codecs,
# whose SHA-256 is shown to compare with that benchmark's announcement. It is archived once
# with squeeze a and compressed once with gzip -6; then, in tmpfs (/dev/shm when it exists):
#   expand    squeeze x ARCHIVE -d DIR   against   gzip -d -k -f FILE.gz
#   compress  squeeze a ARCHIVE FILE     against   gzip -6 -k -f FILE
# SQUEEZE_BEFORE names another build's squeeze to time beside them (a build from before a
# change, say). Each round runs every command RUNS times (default 5) in a shuffled order,
# ROUNDS rounds (default 5); the table gives each command's median over all its runs and its
# time divided by gzip's. Every expansion is compared with the text afterwards.
# scripts/setup-bench.sh installs what is missing (hyperfine, GNU time, Python).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-bench.sh
build=$(realpath "${1:-build}")
squeeze="$build/bin/squeeze"
[ -x "$squeeze" ] || { echo "missing: $squeeze (build the default preset)" >&2; exit 2; }
before=${SQUEEZE_BEFORE:+$(realpath "$SQUEEZE_BEFORE")}
tmp_root=/dev/shm
[ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_root/squeezer_gzip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# The machine's text. The parts are cut where they are full, which ends the commands
# feeding them early: their exit status says nothing here.
gather_text() (
    set +e +o pipefail
    local limit=$((12 * 1024 * 1024))
    {
        find /usr/share/common-licenses -type f -print0 | LC_ALL=C sort -z | xargs -0 cat
        find /usr/share/doc -type f -name copyright -print0 | LC_ALL=C sort -z |
            xargs -0 cat 2>/dev/null | head -c $((limit / 3))
        find /usr/share/man -type f -name '*.gz' -print0 | LC_ALL=C sort -z |
            xargs -0 -n 64 zcat -f 2>/dev/null
    } | head -c "$limit"
)

if [ $# -ge 2 ]; then
    cp "$2" "$work/in/text"
else
    gather_text >"$work/in/text"
fi
cd "$work"
[ -s in/text ] || { echo "no text to time" >&2; exit 1; }
echo "text: $(stat -c %s in/text) bytes, sha256 $(sha256sum <in/text | cut -d' ' -f1)"
"$squeeze" a text.sqz -C in text >/dev/null
gzip -6 -k -c in/text >text.gz
echo "archive $(stat -c %s text.sqz) bytes, gzip -6 $(stat -c %s text.gz) bytes"

# name|command, one per line, for each case.
expand_cases="squeeze x|$squeeze x text.sqz -d out
gzip -d|gzip -d -k -f text.gz"
compress_cases="squeeze a|$squeeze a new.sqz -C in text
gzip -6|gzip -6 -k -f in/text"
if [ -n "$before" ]; then
    expand_cases+=$'\n'"squeeze x (before)|$before x text.sqz -d out"
    compress_cases+=$'\n'"squeeze a (before)|$before a new.sqz -C in text"
fi

# Rounds of hyperfine runs over the commands of a case in a shuffled order; prints the table.
time_case() {
    local name=$1 cases=$2 round
    rm -f ./*.json
    for round in $(seq "${ROUNDS:-5}"); do
        local args=()
        while IFS='|' read -r label command; do
            args+=(--command-name "$label" "$command")
        done < <(shuf <<<"$cases")
        hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$round.json" "${args[@]}" \
            >/dev/null
    done
    echo "=== $name (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    python3 - "$name" ./*.json <<'EOF'
import json, statistics, sys
name, files = sys.argv[1], sys.argv[2:]
times = {}
for f in files:
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
reference = "gzip -d" if name == "expand" else "gzip -6"
base = statistics.median(times[reference])
print(f"{'command':<20} {'median ms':>10} {'runs':>5} {'/ ' + reference:>12}")
for command, t in sorted(times.items()):
    m = statistics.median(t)
    print(f"{command:<20} {m * 1000:>10.1f} {len(t):>5} {m / base:>12.2f}")
EOF
}

time_case expand "$expand_cases"
cmp in/text out/text && cmp in/text text && echo "both expansions are the text"
time_case compress "$compress_cases"

rss() {
    /usr/bin/time -f '%M' -o rss.txt "$@" >/dev/null
    echo "$(cat rss.txt) KiB"
}
echo "peak RSS: squeeze x $(rss "$squeeze" x text.sqz -d out), gzip -d $(rss gzip -d -k -f text.gz)," \
    "squeeze a $(rss "$squeeze" a new.sqz -C in text), gzip -6 $(rss gzip -6 -k -f in/text)"
