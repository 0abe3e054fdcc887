# shellcheck shell=bash
# demo-lib.sh - shared pieces of the demo scripts; sourced, not run.

# Prints a command, then runs it.
run() {
    echo "\$ $*"
    "$@"
}

# make_sample DIR: a sample folder of a few text files, one of them empty, and
# nested subdirectories, for the archiver and the self-extractor to work on.
make_sample() {
    local dir=$1
    echo "== making a sample folder in $dir"
    mkdir -p "$dir/docs/letters"
    cat >"$dir/readme.txt" <<'TEXT'
Varnel sample folder.
It holds a few text files and a subdirectory, so that the programs have
something to compress, list and unpack.
TEXT
    local i
    for i in $(seq 1 400); do
        echo "Line $i: the quick brown fox jumps over the lazy dog."
    done >"$dir/docs/manual.txt"
    printf 'Dear reader,\n\nthis letter was stored in a subdirectory.\n' >"$dir/docs/letters/letter.doc"
    : >"$dir/docs/empty.txt"
}
