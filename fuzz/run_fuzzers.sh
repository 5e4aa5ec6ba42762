#!/usr/bin/env bash
# Runs every fuzz target at once for a bounded time on its seed corpus, and fails on any
# crash, leak, sanitizer report, timeout or memory overrun.
#   fuzz/run_fuzzers.sh [SECONDS] [BUILD_DIR]     (defaults: 60, build/fuzz)
# Targets: codec_fuzz, load_fuzz, rle_fuzz, expand_fuzz, bmp_fuzz, pnm_fuzz, layouts_fuzz (the
# reader's layouts and DCX through the codec library) and png_fuzz (built only where libpng
# is). A build of the fuzz-portable preset (build/fuzz-portable) runs them over
# the portable forms of the fast routines.
# New inputs go to BUILD_DIR/fuzz/corpus/TARGET, findings to BUILD_DIR/fuzz/artifacts, and
# each target's output to BUILD_DIR/fuzz/TARGET.log.
set -uo pipefail
seconds=${1:-60}
build=${2:-build/fuzz}
source_dir=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz
mkdir -p "$out/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

targets=(codec load rle expand bmp pnm layouts)
[ -x "$build/bin/png_fuzz" ] && targets+=(png)
declare -A seeds=([codec]=load [load]=load [rle]=rle [expand]=rle [bmp]=bmp [pnm]=pnm [png]=png
                  [layouts]=load)
declare -A dict=([codec]=pcx.dict [load]=pcx.dict [rle]=pcx.dict [expand]=pcx.dict [bmp]=bmp.dict
                 [pnm]=pnm.dict [png]=png.dict [layouts]=pcx.dict)
declare -A pid=()
for target in "${targets[@]}"; do
    binary=$build/bin/${target}_fuzz
    if [ ! -x "$binary" ]; then
        echo "fuzz: $binary is missing (cmake --preset fuzz && cmake --build --preset fuzz)"
        exit 1
    fi
    mkdir -p "$out/corpus/$target"
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$source_dir/${dict[$target]}" -artifact_prefix="$out/artifacts/$target-" \
        "$out/corpus/$target" "$out/seeds/${seeds[$target]}" >"$out/$target.log" 2>&1 &
    pid[$target]=$!
done

status=0
for target in "${targets[@]}"; do
    if wait "${pid[$target]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log")
        cov=$(grep -o 'cov: [0-9]*' "$out/$target.log" | tail -n 1)
        echo "fuzz: ${target}_fuzz ok: ${seconds}s, $runs runs, $cov edges"
    else
        echo "fuzz: ${target}_fuzz FAILED; the end of $out/$target.log:"
        tail -n 60 "$out/$target.log"
        status=1
    fi
done
exit $status
