#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The companion's images and sheets against programs that make the same kind
# of output from the same codes, in CPU time (user + system, children
# included) of one run each: PNG and SVG symbols against `zint --batch` and
# `qrencode` (one process per image: it has no batch mode), a PDF sheet of
# labels against `glabels-3-batch` merging the codes from a CSV file. Prints
# each figure per image (or label) and the peer's ratio to ours; a peer that
# is not installed, or that fails, is named and skipped.
#   bench/peer_speed.sh [ROWS]     (default 1000; qrencode runs at most 200)
#   TALVEN_CLI=path/to/talven bench/peer_speed.sh   (that companion, nothing built)
set -uo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000}

scripts/install-deps.sh build cli sheet || exit 1
scripts/install-deps.sh peers >/dev/null 2>&1 || echo "peer_speed: the peers' packages could not all be installed; missing ones are skipped"
if [[ -n ${TALVEN_CLI:-} ]]; then # a companion built elsewhere
    cli=$(cd "$(dirname "$TALVEN_CLI")" && pwd)/$(basename "$TALVEN_CLI")
else
    cmake -S . -B build-bench-images -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF \
        -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_CLI=ON -DTALVEN_BUILD_SHEET=ON >/dev/null || exit 1
    cmake --build build-bench-images --target talven_cli -j 2 || exit 1
    cli=$PWD/build-bench-images/cli/talven
fi
mkdir -p build-bench-images
work=$(mktemp -d "$PWD/build-bench-images/peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >key
chmod 600 key
{ echo kind,id; seq 1 "$rows" | sed 's/^/id4,/'; } >in.csv
"$cli" batch in.csv --key-file key --output coded.csv 2>/dev/null || exit 1
tail -n +2 coded.csv | cut -d, -f3 >codes.txt
{ echo code; cat codes.txt; } >codes.csv

# cpu COMMAND...: CPU seconds (user + system) of one run, or "fail".
cpu() {
    local TIMEFORMAT='%U %S' t
    if t=$( { time "$@" >/dev/null 2>&1; } 2>&1); then
        awk '{ printf "%.3f\n", $1 + $2 }' <<<"$(tail -n 1 <<<"$t")"
    else
        echo fail
    fi
}
have() { command -v "$1" >/dev/null || { echo "peer_speed: $1 is not installed; skipped" >&2; return 1; }; }
ours() { "$cli" batch in.csv --key-file key --output /dev/null "$@"; }
qrencode_each() { # FORMAT COUNT
    local n=0 code
    while read -r code && ((n++ < $2)); do qrencode -l M -t "$1" -o "q/$n.$1" "$code" || return 1; done <codes.txt
}

glabels_doc() { # A4, 4 x 6 labels, one QR symbol each from the "code" column
    cat <<EOF
<?xml version="1.0"?>
<Glabels-document xmlns="http://glabels.org/xmlns/3.0/">
  <Template brand="Bench" part="4x6" size="A4" width="595.276pt" height="841.89pt" description="4 x 6 QR labels">
    <Label-rectangle id="0" width="141.7pt" height="130pt" round="0pt" x_waste="0pt" y_waste="0pt">
      <Layout nx="4" ny="6" x0="14.2pt" y0="30pt" dx="141.7pt" dy="130pt"/>
    </Label-rectangle>
  </Template>
  <Objects id="0" rotate="False">
    <Object-barcode x="15pt" y="10pt" w="110pt" h="110pt" backend="libqrencode" style="IEC18004" text="False"
        checksum="False" color="0x000000ff" field="code"/>
  </Objects>
  <Merge type="Text/Comma/Line1Keys" src="$work/codes.csv"/>
</Glabels-document>
EOF
}

per() { awk -v t="$1" -v n="$2" 'BEGIN { if (t == "fail") print "fail"; else printf "%.3f", 1000 * t / n }'; }
line() { # NAME SECONDS COUNT [OURS_MS]
    local ms
    ms=$(per "$2" "$3")
    if [[ -n ${4:-} && $ms != fail ]]; then
        printf '%-36s %10s %8s %8s\n' "$1" "$ms" "$3" "$(awk -v a="$ms" -v b="$4" 'BEGIN { printf "%.1f", a / b }')"
    else
        printf '%-36s %10s %8s %8s\n' "$1" "$ms" "$3" "-"
    fi
}

mkdir png svg
png=$(per "$(cpu ours --images png --format png)" "$rows")
svg=$(per "$(cpu ours --images svg --format svg)" "$rows")
sheet=$(per "$(cpu ours --sheet sheet.pdf)" "$rows")
echo "rows: $rows codes; CPU ms (user + system) per image or label, one run each; ratio: the peer's to ours"
printf '%-36s %10s %8s %8s\n' "" "CPU ms" "count" "ratio"
printf '%-36s %10s %8s %8s\n' "talven batch --images png" "$png" "$rows" "1"
printf '%-36s %10s %8s %8s\n' "talven batch --images svg" "$svg" "$rows" "1"
printf '%-36s %10s %8s %8s\n' "talven batch --sheet (A4, 4 x 6)" "$sheet" "$rows" "1"
if have zint; then
    mkdir z
    line "zint --batch, PNG" "$(cpu zint --batch -b 58 --secure=2 --scale=4 --quietzones --filetype=png --input=codes.txt -o 'z/~~~~~.png')" "$rows" "$png"
    line "zint --batch, SVG" "$(cpu zint --batch -b 58 --secure=2 --scale=4 --quietzones --filetype=svg --input=codes.txt -o 'z/~~~~~.svg')" "$rows" "$svg"
fi
if have qrencode; then
    mkdir q
    each=$((rows < 200 ? rows : 200))
    line "qrencode, a process per PNG" "$(cpu qrencode_each png "$each")" "$each" "$png"
    line "qrencode, a process per SVG" "$(cpu qrencode_each svg "$each")" "$each" "$svg"
fi
if have glabels-3-batch; then
    glabels_doc >labels.glabels
    t=$(cpu glabels-3-batch -o glabels.pdf labels.glabels)
    # Counted only when its first page holds symbols that zbarimg reads.
    if [[ $t != fail && -s glabels.pdf ]] && pdftoppm -r 150 -f 1 -l 1 -gray glabels.pdf page &&
        [[ -n $(zbarimg -q --raw page-1.pgm 2>/dev/null) ]]; then
        line "glabels-3-batch, PDF labels" "$t" "$rows" "$sheet"
    else
        echo "peer_speed: glabels-3-batch made no readable sheet of this document; skipped" >&2
    fi
fi
