#!/bin/sh
# Runs the PGM reader fuzzer for a fixed number of inputs from a small seed
# corpus of headers, valid and not, made here.
# Usage: run_pgm_fuzz.sh FUZZER WORK_DIR
set -eu
fuzzer=$1
work=$2
rm -rf "$work"
mkdir -p "$work/corpus"
seed() { printf "$2" >"$work/corpus/$1"; }
seed plain 'P5\n3 2\n255\nabcdef'
seed comments 'P5\n# made by hand\n3 2\n# grey\n255\nabcdef'
seed spacing 'P5 \t\v\f3\r\n2\r\n255\r\nabcdef'
seed comment_after_digits 'P5\n3#w\n2#h\n255#m\nabcdef'
seed short 'P5\n4 4\n255\nab'
seed maxval 'P5\n1 1\n65535\nab'
seed sixteen_bit 'P5\n2 2\n1000\n\001\002\003\004\005\006\007\010'
seed sixteen_bit_short 'P5\n2 2\n65535\n\377\377\000'
seed sign 'P5\n-3 2\n255\nabcdef'
seed huge 'P5\n62 26553555\n255\n'
seed magic 'P2\n1 1\n255\n0\n'
seed two_images 'P5\n1 1\n9\nxP5\n1 1\n9\ny'
exec "$fuzzer" -runs=200000 -seed=1 -max_len=512 -print_final_stats=1 "$work/corpus"
