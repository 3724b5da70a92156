#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# What operators print and read: QR images decoded by zbarimg; PDF label sheets
# rasterised page by page by pdftoppm, every label decoded by zbarimg and its
# caption read by pdftotext, in row order; spreadsheet dialects in and out; the
# summary line and the rejects file, run again once corrected.
#   cli_print_test.sh PATH_TO_TALVEN EXAMPLES_BATCH_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
samples=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
echo 2b7e151628aed2a6abf7158809cf4f3c >key && chmod 600 key
# decode IMAGE: the text of the QR symbol in a PNG, PGM or SVG image (an SVG
# drawn by librsvg first).
decode() {
    local img=$1
    [[ $img == *.svg ]] && { rsvg-convert -o "$img.png" "$img" || return 1; img=$img.png; }
    zbarimg --raw -q "$img" 2>/dev/null
}
crlf() { sed 's/$/\r/'; }

# refused NAME PATTERN ARGS...: exit 2, the pattern on standard error.
refused() {
    local name=$1 pattern=$2; shift 2
    "$cli" "$@" >out 2>err
    local rc=$?
    if [[ $rc -eq 2 ]] && grep -q -- "$pattern" err; then ok "refused: $name"; else fail "refused: $name (exit $rc: $(cat err))"; fi
}

# ---- images: 1-bit PNG and SVG at any module size ------------------------------
printf 'kind,id\nid4,7\nid7,515\n' >two.csv
"$cli" batch two.csv -k key -o two-coded.csv 2>/dev/null
mapfile -t codes < <(tail -n +2 two-coded.csv | cut -d, -f3)
# look FORMAT MODULE_PX QUIET WIDTH: the first image of two.csv at that look.
look() {
    rm -rf imgs
    "$cli" batch two.csv -k key -o /dev/null --images imgs --format "$1" ${2:+--module-px "$2"} ${3:+--quiet-zone "$3"} 2>/dev/null
    local img=imgs/1.$1 want="PNG image data, $4 x $4, 1-bit grayscale"
    [[ $1 == svg ]] && want="width=\"$4\""
    local about; about=$(if [[ $1 == svg ]]; then head -c 300 "$img"; else file "$img"; fi)
    if [[ $(decode "$img") == "${codes[0]}" && $about == *"$want"* ]]; then
        ok "image $*: decodes, $want"
    else
        fail "image $*: $(file "$img")"
    fi
}
# The symbol of a code is 41 modules wide in byte mode, fewer when the encoder
# packs the hex digits tighter: the sizes follow from the default image.
rm -rf imgs && "$cli" batch two.csv -k key -o /dev/null --images imgs 2>/dev/null
px=$(file imgs/1.png | sed -n 's/.* \([0-9]*\) x [0-9]*,.*/\1/p')
n=$((px / 8 - 8))
look png "" "" $((8 * (n + 8)))
look png 3 "" $((3 * (n + 8)))
look png 2 10 $((2 * (n + 20)))
look svg 5 2 $((5 * (n + 4)))
"$cli" id4 7 -k key --format png --module-px 3 --quiet-zone 1 -o one.png >/dev/null
check "a single code's image at a module size" bash -c "[ \"\$(zbarimg --raw -q one.png 2>/dev/null)\" == ${codes[0]} ] &&
    file one.png | grep -q 'PNG image data, $((3 * (n + 2))) x $((3 * (n + 2))), 1-bit grayscale'"
refused "--module-px for a text code" "--module-px: sets the look of an svg or png image" id4 7 -k key --module-px 3
# The image options' refusals in a batch: cases/batch_refusals.tsv.

# ---- PDF label sheets ----------------------------------------------------------
# A build without its PDF writer has no sheets: it says so, and the rest is tested.
if [[ $("$cli" batch two.csv -k key -o /dev/null --sheet probe.pdf 2>&1) == *"has no PDF sheets"* ]]; then
    refused "--sheet in a build without sheets" "--sheet: this build of talven has no PDF sheets" \
        batch two.csv -k key -o /dev/null --sheet x.pdf
else
# labels PDF COLS ROWS MARGIN GAP LABEL_W LABEL_H [TOP GAP_DOWN]: every label of
# every page in order, as "code|caption": the page rasterised by pdftoppm and
# the label's cell decoded by zbarimg, the caption read by pdftotext from the
# same cell. MARGIN and GAP are the left margin and the gap across; the top
# margin and the gap down are the same unless given.
labels() {
    local pdf=$1 cols=$2 rows=$3 margin=$4 gap=$5 w=$6 h=$7 top=${8:-$4} gap_y=${9:-$5} dpi=150 pages p r c geo code caption
    pages=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
    for ((p = 1; p <= pages; ++p)); do
        pdftoppm -f $p -l $p -r $dpi -gray -singlefile "$pdf" page
        local found; found=$(zbarimg --raw -q page.pgm 2>/dev/null | wc -l)
        local in_cells=0
        for ((r = 0; r < rows; ++r)); do
            for ((c = 0; c < cols; ++c)); do
                geo=$(awk -v c=$c -v r=$r -v m=$margin -v g=$gap -v t=$top -v gy=$gap_y -v w=$w -v h=$h -v d=$dpi \
                    'BEGIN { k = d / 25.4
                    printf "-x %d -y %d -W %d -H %d", (m + c * (w + g)) * k, (t + r * (h + gy)) * k, w * k, h * k }')
                pdftoppm -f $p -l $p -r $dpi -gray -singlefile $geo "$pdf" cell
                code=$(decode cell.pgm) || continue
                caption=$(pdftotext -f $p -l $p -r $dpi $geo "$pdf" - 2>/dev/null | tr -d '\f' | sed '/^$/d')
                echo "$code|$caption"
                in_cells=$((in_cells + 1))
            done
        done
        # Every symbol on the page lies within one label's cell.
        [[ $found -eq $in_cells ]] || echo "page $p: $found symbols, $in_cells in cells"
    done
}
{
    echo 'room,kind,id'
    for i in 1 2 3 4 5 6 7; do echo "Zürich $i,id4,$((1000 + i))"; done
} >rooms.csv
"$cli" batch rooms.csv -k key -o rooms-coded.csv --sheet rooms.pdf --grid 3x2 --caption room 2>summary
check "the sheet is a 2-page A4 PDF" bash -c "pdfinfo rooms.pdf | grep -q '^Pages: *2$' && pdfinfo rooms.pdf | grep -q 'A4'"
labels rooms.pdf 3 2 10 2 62 137.5 >read # (190 - 2 * 2) / 3 by (277 - 2) / 2 mm
tail -n +2 rooms-coded.csv | awk -F, '{ print $4 "|" $1 }' >want
check "every label reads back in row order with its caption" diff want read
check "the summary counts the labels" grep -q "7 rows read, 7 codes made, 7 labels written, 0 rows rejected" summary

# The default caption is the row's line; --label sizes the cells; letter pages.
"$cli" batch rooms.csv -k key -o /dev/null --sheet lines.pdf --page letter --label 60x50 --margin 12 --gap 3 --cut-marks 2>/dev/null
check "letter pages" bash -c "pdfinfo lines.pdf | grep -q 'Page size: *612 x 792'"
# 60x50 labels on letter (215.9 x 279.4 mm) with 12 mm margins and 3 mm gaps: 3 by 4.
labels lines.pdf 3 4 12 3 60 50 | cut -d'|' -f2 | tr '\n' ' ' >read
check "--label: captions are the rows' lines" [ "$(cat read)" == "2 3 4 5 6 7 8 " ]

# The default caption font is DejaVu Sans, embedded and subset: other scripts
# than Latin print without --font, and pdftotext reads every caption back
# whole (no warning, no word split by the glyphs' positions).
printf 'name,kind,id\nЗал 1,id4,1\nΑίθουσα,id4,2\n' >script.csv
"$cli" batch script.csv -k key -o script-coded.csv --sheet script.pdf --caption name --grid 2x2 2>/dev/null
labels script.pdf 2 2 10 2 94 137.5 >read 2>/dev/null
tail -n +2 script-coded.csv | awk -F, '{ print $4 "|" $1 }' >want
check "the default font: Cyrillic and Greek captions" diff want read
check "... in DejaVu Sans, embedded and subset" \
    bash -c "pdffonts script.pdf | awk 'NR > 2 && !/\+DejaVuSans /' | grep -q . && exit 1
             [ \"\$(pdffonts script.pdf | awk 'NR > 2 { print \$(NF-4), \$(NF-3) }' | sort -u)\" == 'yes yes' ]"
# The shipped sample's holders (ş, é, ñ and the like): every one that is
# given, and no text for the rows without one.
cp "$samples/codes.csv" .
"$cli" batch codes.csv -k key -o /dev/null --sheet codes.pdf --caption holder 2>err
check "the sample's 300 holders as captions: all printed" grep -q "300 rows read, 300 codes made, 300 labels written" err
pdftotext codes.pdf codes.txt 2>err
python3 - codes.csv codes.txt >missing <<'PY'
import csv, sys
want = sorted(r["holder"] for r in csv.DictReader(open(sys.argv[1], encoding="utf-8")) if r["holder"])
got = sorted(l for l in open(sys.argv[2], encoding="utf-8").read().replace("\f", "\n").split("\n") if l.strip())
if want != got:
    print("missing:", sorted(set(want) - set(got))[:5], "unexpected:", sorted(set(got) - set(want))[:5])
PY
check "... and pdftotext reads each back whole, without a warning" bash -c '[ ! -s missing ] && [ ! -s err ]'
cat missing err

# --font overrides the default; captions a font cannot show, and any written
# right to left (never drawn mirrored), are bad rows with the reason.
serif=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
"$cli" batch script.csv -k key -o /dev/null --sheet serif.pdf --caption name --font "$serif" 2>/dev/null
check "--font: its font embedded instead" bash -c "pdffonts serif.pdf | grep -q '+DejaVuSerif ' && ! pdffonts serif.pdf | grep -q '+DejaVuSans '"
if [[ ${TALVEN_CLI_SYSTEM:-} == windows ]]; then
# Windows has no fontconfig: DejaVu Sans is the file beside talven.exe, then
# the system's fonts folder, then its Arial. A copy of the program without the
# file, where Wine's fonts folder has neither: one line, nothing written.
mkdir -p bare
cp "$TALVEN_CLI_PROGRAM" "$(dirname "$TALVEN_CLI_PROGRAM")/libtalven.dll" bare/
read -ra run_prefix <<<"${TALVEN_EXEC_PREFIX:-}"
"${run_prefix[@]}" "bare/$(basename "$TALVEN_CLI_PROGRAM")" batch script.csv -k key -o nofont.csv --sheet nofont.pdf \
    --caption name 2>err
check "Windows, no DejaVuSans.ttf beside talven.exe and no system font: exit 1, one line, nothing written" \
    bash -c "[ $? -eq 1 ] && [ \$(wc -l <err) -eq 1 ] && grep -q 'DejaVuSans.ttf is not beside talven.exe' err &&
        [ ! -e nofont.pdf ] && [ ! -e nofont.csv ]"
else
# A fontconfig that knows no font at all (a bare container): DejaVu Sans is
# taken from where Debian puts it.
printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s/fc-cache</cachedir></fontconfig>\n' "$PWD" >no-fonts.conf
FONTCONFIG_FILE=$PWD/no-fonts.conf "$cli" batch script.csv -k key -o /dev/null --sheet blind.pdf --caption name 2>/dev/null
check "a fontconfig without fonts: DejaVu Sans from its usual file" bash -c \
    "pdffonts blind.pdf | grep -q '+DejaVuSans ' && pdftotext blind.pdf - 2>/dev/null | grep -qx 'Αίθουσα'"
# Without DejaVu Sans anywhere (its folder hidden in a mount namespace of the
# test's own): what fontconfig gives for Helvetica, here DejaVu Serif alone;
# with no font at all, one line and nothing written.
dejavu=$(dirname "$serif")
if unshare -rm mount --bind "$PWD" "$dejavu" 2>/dev/null; then
    mkdir -p hidden serif-only && cp "$serif" serif-only/
    printf '<?xml version="1.0"?>\n<fontconfig><dir>%s/serif-only</dir><cachedir>%s/fc-cache</cachedir></fontconfig>\n' \
        "$PWD" "$PWD" >serif-only.conf
    hidden() { unshare -rm sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' _ "$PWD/hidden" "$dejavu" "$@"; }
    FONTCONFIG_FILE=$PWD/serif-only.conf hidden "$cli" batch script.csv -k key -o /dev/null --sheet helvetica.pdf \
        --caption name 2>/dev/null
    check "no DejaVu Sans: the font fontconfig gives for Helvetica" bash -c \
        "pdffonts helvetica.pdf | grep -q '+DejaVuSerif ' && ! pdffonts helvetica.pdf | grep -q '+DejaVuSans '"
    FONTCONFIG_FILE=$PWD/no-fonts.conf hidden "$cli" batch script.csv -k key -o nofont.csv --sheet nofont.pdf \
        --caption name 2>err
    check "no font at all: exit 1, one line that names the package, nothing written" bash -c "[ $? -eq 1 ] &&
        [ \$(wc -l <err) -eq 1 ] && grep -q 'no font for captions on this system: install fonts-dejavu-core' err &&
        [ ! -e nofont.pdf ] && [ ! -e nofont.csv ]"
else
    ok "no DejaVu Sans on the system: skipped, no mount namespace of our own here"
fi
fi
{
    echo 'name,kind,id'
    echo 'Lobby,id4,1'
    echo '漢字,id4,2'
    echo 'שלום,id4,3'
    echo 'Room مرحبا,id4,4'
    printf 'Room \xe2\x80\xae1,id4,5\n'
} >faults.csv
"$cli" batch faults.csv -k key -o /dev/null --sheet faults.pdf --caption name >out 2>err
check "captions the sheet cannot print: bad rows, nothing written, no sheet" bash -c '[ ! -e faults.pdf ] &&
    grep -q "4 of 5 rows are bad; nothing written" err'
while IFS='|' read -r line reason; do
    check "caption fault, line $line: $reason" grep -qF "faults.csv:$line: name: $reason" err
done <<'EOF'
3|'漢' is not in the font DejaVu Sans; give --font FILE.ttf with a font for it
4|'ש' is written right to left, which captions cannot show
5|'م' is written right to left, which captions cannot show
6|holds a control of the writing direction; a caption is plain text
EOF
"$cli" batch faults.csv -k key -o /dev/null --sheet faults.pdf --caption name --font "$serif" 2>err
check "--font: a character not in it names the file" grep -qF "faults.csv:3: name: '漢' is not in the font $serif" err

refused "a grid too fine for a readable symbol, with what fits" \
    "--grid 20x30: a label of 7.6 x 7.3 mm cannot hold a code.* at most 10x12 labels" \
    batch rooms.csv -k key -o /dev/null --sheet x.pdf --grid 20x30
refused "a label wider than the page" "--label 300x40: .*nothing fits\|--label 300x40: .*cannot hold" \
    batch rooms.csv -k key -o /dev/null --sheet x.pdf --label 300x40
refused "--grid and --label together" "--grid and --label: give one of them" \
    batch rooms.csv -k key -o /dev/null --sheet x.pdf --grid 2x2 --label 50x50
refused "--page a3" "--page: expected a4 or letter" batch rooms.csv -k key -o /dev/null --sheet x.pdf --page a3
refused "--caption names no column" "--caption: rooms.csv has no column 'door'" \
    batch rooms.csv -k key -o /dev/null --sheet x.pdf --caption door
refused "--grid without --sheet" "--grid: .*give --sheet" batch rooms.csv -k key -o /dev/null --grid 2x2
refused "a sheet not named .pdf" "--sheet: .*\.pdf" batch rooms.csv -k key -o /dev/null --sheet x.png
refused "a font that is not one" "--font: cannot load 'key'" batch rooms.csv -k key -o /dev/null --sheet x.pdf --font key

# ---- label stock, caption templates, --rows ---------------------------------------
# A stock puts its labels where the sheet has them: Letter, 2x5 labels of 4 x 2
# inches, 5/32 inch side margins, 3/16 inch between columns, 1/2 inch at the top.
{
    echo 'room,kind,holder,id'
    for i in $(seq 1 12); do echo "R$i,id4,Holder {$i},$((2000 + i))"; done
} >stock.csv
"$cli" batch stock.csv -k key -o stock-coded.csv --sheet stock.pdf --stock letter-2x5-101.6x50.8 \
    --caption '{room} / {holder} {{x}}' 2>/dev/null
check "--stock: letter pages, 10 labels to a page" bash -c \
    "pdfinfo stock.pdf | grep -q 'Page size: *612 x 792' && pdfinfo stock.pdf | grep -q '^Pages: *2$'"
labels stock.pdf 2 5 3.96875 4.7625 101.6 50.8 12.7 0 >read
tail -n +2 stock-coded.csv | awk -F, '{ print $5 "|" $1 " / " $3 " {x}" }' >want
check "--stock: every label in its place, with its template caption" diff want read
"$cli" batch stock.csv -k key -o /dev/null --sheet stock-a4.pdf --stock a4-3x8-70x37 2>/dev/null
check "--stock: A4 borderless 3x8, 12 labels on one page" bash -c "pdfinfo stock-a4.pdf | grep -q 'A4' &&
    pdfinfo stock-a4.pdf | grep -q '^Pages: *1$'"
"$cli" batch stock.csv -k key -o stock-list.txt --stock list >stock-list 2>err
check "--stock list: the table, with nothing else needed" bash -c \
    "[ ! -e stock-list.txt ] && [ ! -s err ] && grep -q '^letter-2x5-101.6x50.8 *letter *2x5 *101.6 x 50.8' stock-list"
refused "a stock whose labels cannot hold a code" \
    "--stock letter-4x20-44.5x12.7: a label of 44.4 x 12.7 mm cannot hold a code" \
    batch stock.csv -k key -o /dev/null --sheet x.pdf --stock letter-4x20-44.5x12.7
refused "a template naming no column, with the columns there are" \
    "--caption: stock.csv has no column 'door'; its columns are room, kind, holder, id" \
    batch stock.csv -k key -o /dev/null --sheet x.pdf --caption '{room} {door}'

# --rows counts lines as the rejects file does: a CSV header is line 1, and a
# row whose quoted cell spans two lines starts on the first.
printf 'kind,id,note\nid4,1,a\nid4,2,"two\nlines"\nid4,3,c\nid4,4,d\nid4,bad,e\nid4,6,f\n' >range.csv
"$cli" batch range.csv -k key -o range-out.csv --rows 3-6 --rejects range-rejects.csv 2>summary
check "--rows: the summary counts the skipped rows" grep -q "3 rows read, 3 codes made.* 0 rows rejected, 3 skipped by --rows" summary
# A reprint's manifest says which rows it handled and how its labels were laid out.
"$cli" batch range.csv -k key -o /dev/null --rows 3-6 --sheet range.pdf --stock a4-3x8-70x37 \
    --caption '{id}/{kind}' --manifest range.json 2>/dev/null
check "--manifest of a reprint: its range, the rows skipped, the stock and the caption" python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
o = m["options"]
sys.exit(0 if o["rows"] == "3-6" and m["counts"]["skipped"] == 3 and m["counts"]["labels"] == 3 and
         o["sheet"]["stock"] == "a4-3x8-70x37" and o["sheet"]["caption"] == "{id}/{kind}" else 1)' range.json
"$cli" batch range.csv -k key -o range-out.csv --rows 7- --rejects range-rejects.csv 2>/dev/null
check "--rows 7-: a bad row inside the range is rejected with its line" bash -c \
    "tail -n +2 range-rejects.csv | grep -q '^id4,bad,e,7,'"
while IFS='|' read -r range ids; do
    rm -f range-out.csv
    "$cli" batch range.csv -k key -o range-out.csv --rows "$range" --images range-img 2>/dev/null
    got=$(python3 -c 'import csv, sys; print(" ".join(r["id"] for r in csv.DictReader(open(sys.argv[1]))))' range-out.csv)
    check "--rows $range: exactly the rows that start in the range" [ "$got" == "$ids" ]
    rm -rf range-img
done <<'EOF'
3-6|2 3 4
4-6|3 4
-3|1 2
5|3
8-|6
EOF

# Each symbol keeps a light border of four modules inside its label: the 3x2
# labels of rooms.pdf are as wide as their symbols with that border, so a
# symbol without it, or moved within it, has dark pixels in the border or a
# border outside the label. The module is measured from the top-left finder
# pattern (7 modules), the symbol from its top row (finder to finder).
pdftoppm -f 1 -l 1 -r 150 -gray -singlefile rooms.pdf page
check "every symbol keeps a light border of 4 modules inside its label" python3 - page.pgm <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
dark = lambda x, y: px[y * w + x] < 128
k = 150 / 25.4
bad = []
for r in range(2):
    for c in range(3):
        cx0, cy0 = int((10 + c * 64) * k), int((10 + r * 139.5) * k)
        cx1, cy1 = int((10 + c * 64 + 62) * k), int((10 + r * 139.5 + 137.5) * k)
        top = next((y for y in range(cy0, cy1) if any(dark(x, y) for x in range(cx0, cx1))), None)
        if top is None:
            bad.append((r, c, "no symbol")); continue
        row = [x for x in range(cx0, cx1) if dark(x, top)]
        left, right = row[0], row[-1]
        run = next(x for x in range(left, right + 2) if not dark(x, top)) - left
        module = run / 7
        bottom = top + (right - left)
        q = int(4 * module) - 1
        x0, y0, x1, y1 = left - q, top - q, right + q, bottom + q
        if x0 < cx0 or y0 < cy0 or x1 >= cx1 or y1 >= cy1:
            bad.append((r, c, "border outside the label")); continue
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if (x < left or x > right or y < top or y > bottom) and dark(x, y):
                    bad.append((r, c, "dark at", x, y)); break
            else:
                continue
            break
if bad:
    print(bad)
sys.exit(1 if bad else 0)
PY

# Captions: too long even in the smallest type, Windows-1252 punctuation and
# Latin-1, and the caption column of JSON Lines rows.
long=$(printf 'W%.0s' $(seq 1 300))
printf 'room,kind,id\nshort,id4,1\n%s,id4,2\n' "$long" >long.csv
refused "a caption too long even in the smallest type is a bad row" "long.csv:3: room: too long for a label" \
    batch long.csv -k key -o /dev/null --sheet long.pdf --grid 3x2 --caption room
printf 'room,kind,id\nPreis 5 €,id4,1\nŒuvre,id4,2\n“Lager” ‘a’ „b“ – —,id4,3\nGröße ½kg Ÿves,id4,4\n' >cp1252.csv
"$cli" batch cp1252.csv -k key -o cp1252-coded.csv --sheet cp1252.pdf --grid 3x2 --caption room 2>err
check "captions with €, Œ, curly quotes, dashes and Latin-1: accepted" [ $? -eq 0 ]
labels cp1252.pdf 3 2 10 2 62 137.5 >read 2>/dev/null
tail -n +2 cp1252-coded.csv 2>/dev/null | awk -F, '{ print $4 "|" $1 }' >want
check "... and printed" bash -c '[ "$(wc -l <want)" -eq 4 ] && diff want read'
printf '{"kind":"id4","id":1,"room":"Halle A"}\n{"room":"Halle B","kind":"id4","id":2}\n' >rooms.jsonl
"$cli" batch rooms.jsonl -k key -o rooms-coded.jsonl --sheet jsonl.pdf --grid 3x2 --caption room 2>/dev/null
labels jsonl.pdf 3 2 10 2 62 137.5 | cut -d'|' -f2 | tr '\n' ' ' >read
check "--caption with JSON Lines rows: the column printed" [ "$(cat read)" == "Halle A Halle B " ]
printf 'kind,id\nid4,7\nid4,8\nid4,x\n' >late.csv
"$cli" batch late.csv -k key -o late-coded.csv --sheet late.pdf 2>err
check "a refused sheet batch, its bad row after good ones: 0 labels written" \
    grep -q "3 rows read, 0 codes made, 0 labels written, 1 row rejected" err

# Pages are written as they are finished: the peak memory of a sheet of 20,000
# labels is within a few megabytes of that of 2,000 (a document held whole in
# memory took 16 kB a label). Not measured in a sanitizer build, whose freed
# blocks wait in quarantine, under Wine, or under another runner (valgrind).
if grep -q __asan_init "$cli" || [[ ${TALVEN_CLI_SYSTEM:-} == windows || -n ${TALVEN_CLI_WRAPPED:-} ]]; then
    ok "a sheet's memory: not measured in this build"
else
    peak_kb() {
        { echo kind,id; seq 1 "$1" | sed 's/^/id4,/'; } >many.csv
        python3 -c 'import resource, subprocess, sys
rc = subprocess.call(sys.argv[1:], stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if rc == 0 else -1)' \
            "$cli" batch many.csv -k key -o /dev/null --sheet many.pdf
    }
    small=$(peak_kb 2000) large=$(peak_kb 20000)
    check "a sheet's peak memory: 20,000 labels within 8 MB of 2,000 ($small KB, $large KB)" \
        [ "$small" -gt 0 -a "$large" -gt 0 -a $((large - small)) -lt 8192 ]
    check "... and the 20,000 labels are all there" bash -c "pdfinfo many.pdf | grep -q '^Pages: *834$'"
fi
fi

# ---- dialects ------------------------------------------------------------------
# The sample export: semicolons, a byte order mark, CRLF, headers 'Kind' and ' ID'.
cp "$samples/doors-export.csv" .
"$cli" batch doors-export.csv -k key -o doors.csv --keep-going --rejects rejects.csv 2>err
check "bad rows with --keep-going: exit 1" [ $? -eq 1 ]
check "output keeps the byte order mark" [ "$(head -c 3 doors.csv | od -An -tx1 | tr -d ' ')" == efbbbf ]
check "output keeps semicolons, CRLF and the header as written" \
    [ "$(head -n 1 doors.csv | tail -c +4)" == $'Raum;Kind; ID;code\r' ]
check "every output line ends in CRLF" [ "$(grep -c $'\r$' doors.csv)" -eq "$(wc -l <doors.csv)" ]
check "Zürich survives" grep -q "^.*Zürich Empfang;id4;1001;[0-9A-F]\{96\}"$'\r$' doors.csv
check "the summary line" grep -q "^talven batch: 6 rows read, 4 codes made, 0 images written, 2 rows rejected, [0-9.]* s$" err
check "rejects: the input's dialect with line and reason" bash -c "[ \"\$(head -c 3 rejects.csv | od -An -tx1 | tr -d ' ')\" == efbbbf ] &&
    diff <(tail -c +4 rejects.csv) <(printf '%s\r\n' 'Raum;Kind; ID;line;reason' 'Lager;id4;10O3;4;id: expected a number from 0 to 4294967295, got '\"'10O3'\" 'Garage;id4;4294967296;6;id: expected a number from 0 to 4294967295, got '\"'4294967296'\")"
# On Windows a new file takes its folder's access list (docs/windows.md).
if [[ ${TALVEN_CLI_SYSTEM:-} != windows ]]; then
    check "the rejects file is its owner's only (rows may hold keys)" [ "$(stat -c %a rejects.csv)" == 600 ]
fi
# The operator corrects the two rows in the rejects file and runs it again.
sed -e 's/10O3/1003/' -e 's/4294967296/1005/' rejects.csv >fixed.csv
"$cli" batch fixed.csv -k key -o fixed-coded.csv 2>err
check "the corrected rejects file runs clean" [ $? -eq 0 ]
check "... with its two codes" [ "$(grep -c ';[0-9A-F]\{96\}'$'\r$' fixed-coded.csv)" -eq 2 ]
check "... and its summary" grep -q "2 rows read, 2 codes made, 0 images written, 0 rows rejected" err

# Delimiters: detected from the header line, or given.
printf 'kind\tid\tnote\nid4\t7\ta;b,c\n' >tabs.tsv
"$cli" batch tabs.tsv -k key -o tabs-out.tsv 2>/dev/null
check "tab-separated in, tab-separated out" [ "$(tail -n 1 tabs-out.tsv | cut -f1-3)" == $'id4\t7\ta;b,c' ]
printf 'kind;id\nid4;7\n' >semi.txt
"$cli" batch semi.txt --input-format csv --delimiter comma -k key -o /dev/null 2>err
check "--delimiter overrides detection" grep -q "no 'kind' column" err
"$cli" batch semi.txt --input-format csv -k key -o semi.csv --output-dialect comma,crlf,bom 2>/dev/null
check "--output-dialect" cmp -s <(head -c 17 semi.csv) <(printf '\xef\xbb\xbfkind,id,code\r\n')
# Quoting faults, Latin-1 input and two columns that mean one are refused as
# the table cases/batch_refusals.tsv shows.
printf 'kind,id\nid4,7\n' | iconv -t UTF-16 >utf16.csv
refused "UTF-16 input" "the input is UTF-16 (little-endian), not UTF-8; export it again as CSV in UTF-8" \
    batch utf16.csv -k key -o /dev/null
printf ' Kind , ID \nid4,7\n' >blanks.csv
check "headers match ignoring case and blanks" bash -c "'$cli' batch blanks.csv -k key -o - 2>/dev/null | grep -q '^id4,7,[0-9A-F]\{96\}$'"
refused "an output extension it does not write" "--output: .*writes .csv, .tsv, .txt, .jsonl and .ndjson files, not .xlsx" \
    batch two.csv -k key -o out.xlsx
check "... and writes nothing" [ ! -e out.xlsx ]

# One input each: NAME, EXIT, what the output's first line is (or what the
# error says), the input, the output's name.
dialect() {
    local name=$1 rc=$2 want=$3 input=$4 output=${5:-dialect-out.csv} got
    rm -f "$output"
    "$cli" batch "$input" -k key -o "$output" >/dev/null 2>err
    got=$?
    if [[ $got -ne $rc ]]; then fail "dialect: $name (exit $got: $(head -n 1 err))"
    elif [[ $rc -eq 0 && $(head -n 1 "$output") == "$want" ]]; then ok "dialect: $name"
    elif [[ $rc -ne 0 ]] && grep -qF -- "$want" err; then ok "dialect: $name"
    else fail "dialect: $name ($(head -n 1 "$output" 2>/dev/null) / $(head -n 1 err))"; fi
}
printf '"Room, floor, wing, side";kind;id\nA;id4;7\n' >commas.csv
dialect "a quoted header name holding commas: semicolons" 0 'Room, floor, wing, side;kind;id;code' commas.csv
printf 'kind\nsetdefaultkey\n' >onecol.csv
dialect "one column: comma output" 0 "kind,code" onecol.csv
dialect "comma input written to .tsv: tabs" 0 $'kind\tid\tcode' two.csv out.tsv
printf '\xef\xbb\xbf\n{"kind":"id4","id":7}\n' >bom.jsonl
dialect "JSON Lines: a byte order mark and a blank line first" 0 \
    "{\"kind\":\"id4\",\"id\":7,\"code\":\"$(head -n 2 two-coded.csv | tail -n 1 | cut -d, -f3)\"}" bom.jsonl out.jsonl
printf 'kind,id\nid4,7\n' | iconv -t UTF-16LE >utf16le.csv
dialect "UTF-16LE without a byte order mark: named" 2 "the input is UTF-16 (little-endian), not UTF-8" utf16le.csv
printf 'room,kind,id\n\xe0\x80\xaf,id4,7\n' >overlong.csv
dialect "an overlong UTF-8 sequence (E0 80 AF)" 2 "overlong.csv:2: not UTF-8" overlong.csv

# ---- the summary and rejects without --keep-going ------------------------------
printf 'kind,id\nid4,7\nid4,x\n' >onebad.csv
"$cli" batch onebad.csv -k key -o nothing.csv --rejects onebad-rejects.csv 2>err
check "a refused batch: exit 2, no output" [ $? -eq 2 -a ! -e nothing.csv ]
check "... still its summary" grep -q "2 rows read, 0 codes made, 0 images written, 1 row rejected" err
check "... and its rejects file" [ "$(cat onebad-rejects.csv)" == "$(printf '%s\n' kind,id,line,reason \
    "id4,x,3,\"id: expected a number from 0 to 4294967295, got 'x'\"")" ]
printf 'kind,id\nid4,7,extra,more\nid4,8\n' >wide.csv
"$cli" batch wide.csv -k key -o /dev/null --keep-going --rejects wide-rejects.csv 2>/dev/null
check "a row with too many fields reaches the rejects file with all its cells" \
    [ "$(tail -n 1 wide-rejects.csv)" == 'id4,7,extra,more,2,"the row has 4 fields, the header 2"' ]
printf '{"kind":"id4","id":7}\n{"kind":"id4","id":"x","door":"a"}\nnot json\n' >rows.jsonl
"$cli" batch rows.jsonl -k key -o /dev/null --keep-going --rejects rows-rejects.jsonl 2>/dev/null
check "JSON Lines rejects keep the row and add line and reason" [ "$(cat rows-rejects.jsonl)" == \
    "$(printf '%s\n' '{"kind":"id4","id":"x","door":"a","line":2,"reason":"id: expected a number from 0 to 4294967295, got '"'x'"'"}' \
        '{"line":3,"reason":"not valid JSON","text":"not json"}')" ]

# ---- JSON Lines text: every kind of character against Python's json module ----
# Cells that need no escaping are copied as they are, the rest escaped; both
# must come out as a JSON serializer writes them (no ASCII escaping, compact).
python3 - <<'PY' >chars.jsonl
import json
cells = ["plain", 'q"uote', "back\\slash", "".join(map(chr, range(1, 32))), "del\x7f", "caf\u00e9",
         "\u6f22\u5b57", "smile \U0001F600", 'mixed "\u00e9"\n\\', ""]
for i, cell in enumerate(cells):
    print(json.dumps({"kind": "id4", "id": i, 'no"te\t': cell, "n": [1.5, -3, 1e100, True][i % 4]},
                     ensure_ascii=False))
PY
# Numbers as written (1E2 stays 1E2, where Python writes 100.0), spaces, and a
# line that is no row.
printf '%s\n' ' { "kind" : "id4" , "id" : 10 , "n" : -0 , "m" : 1E2 , "big" : 12345678901234567890 , "x" : false } ' \
    '{"kind":"id4","id":11,"n":0,"m":-7,"x":true,"e":""}' '{"kind":"id4","id":' >>chars.jsonl
"$cli" batch chars.jsonl -k key -o chars-out.jsonl --keep-going --rejects chars-rejects.jsonl 2>/dev/null
check "JSON Lines output and rejects written as Python's json writes them" python3 - chars.jsonl chars-out.jsonl \
    chars-rejects.jsonl <<'PY'
import json, sys
rows = []
for l in open(sys.argv[1], encoding="utf-8"):
    try:
        rows.append(json.loads(l))
    except ValueError:
        pass
out = open(sys.argv[2], encoding="utf-8").read().splitlines()
want = []
for row, line in zip(rows, out):
    row["code"] = json.loads(line)["code"]
    want.append(json.dumps(row, ensure_ascii=False, separators=(",", ":")).replace('"m":100.0,', '"m":1E2,'))
reject = {"line": len(rows) + 1, "reason": "not valid JSON", "text": '{"kind":"id4","id":'}
ok = len(out) == len(rows) == 12 and out == want and \
    open(sys.argv[3], encoding="utf-8").read() == json.dumps(reject, ensure_ascii=False, separators=(",", ":")) + "\n"
sys.exit(0 if ok else 1)
PY

# ---- JSON Lines: common lines and the lines next to them ---------------------
# Lines of plain strings, integers, true, false and null are read on a short
# path; anything else goes the general way. Each case sits on a boundary of
# the short one (key order, a new key, 18 and 19 digits, -0, escapes, blanks,
# endings) and must come out as Python's json module reads it: absent and null
# values left out, columns in the order their keys first appeared.
cat >plain.jsonl <<'ROWS'
{"kind":"id4","id":1,"tag":"a b","n":-7,"on":true}
{"kind":"id4","id":2,"tag":"c","n":0,"on":false}
{"id":3,"kind":"id4","on":null,"tag":"d","n":123456789012345678}
{"kind":"id4","id":4,"tag":"e","n":1234567890123456789,"extra":"new"}
	{ "kind" : "id4" ,	"id" : 5 , "tag" : "" , "n" : -0 }	
{"kind":"id4","id":6,"tag":"q\"t\u00e9\/","n":-12}
{"kind":"id4","id":7,"tag":"caf\u00e9 ok","n":1.5e2}
{"kind":"id4","id":8,"tag":"dup","tag":"twice"}
{"kind":"id4","id":9,"tag":"x"} {}
{"kind":"id4","id":10,"tag":"x",}
{"kind":"id4","id":011}
{"kind":"id4","id":12,"on":truex}
{"kind":"id4","id":13,"tag":"z"
{"kind":"id4","id":14,"on":nul}
{"kind":"id4","id":15,"n":-}
{"kind":"id4","id":16,"tag":["a"]}
{}
{"kind":"id4","id":18}
ROWS
"$cli" batch plain.jsonl -k key -o plain-out.jsonl --keep-going --rejects plain-rejects.jsonl 2>/dev/null
check "JSON Lines common lines read as Python's json reads them, the rest rejected in the parser's words" \
    python3 - plain.jsonl plain-out.jsonl plain-rejects.jsonl <<'PY'
import json, sys
columns, want, bad = [], [], []
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    try:
        pairs = json.loads(line, object_pairs_hook=lambda p: p)
    except ValueError:
        bad.append(number)
        continue
    if len({k for k, _ in pairs}) != len(pairs) or any(isinstance(v, list) for _, v in pairs):
        bad.append(number)
        continue
    row = dict(pairs)
    columns += [k for k in row if k not in columns]
    if "kind" in row:
        want.append({k: row[k] for k in columns if row.get(k) is not None})
    else:
        bad.append(number)  # no kind: a row the batch rejects
out = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
for row, got in zip(want, out):
    row["code"] = got["code"]
rejects = [json.loads(l) for l in open(sys.argv[3], encoding="utf-8")]
reasons = {r["line"]: r["reason"] for r in rejects}
# Written out as read: the numbers keep their text ("1.5e2"), compact.
text = open(sys.argv[2], encoding="utf-8").read().splitlines()
ok = out == want and [list(o) for o in out] == [list(w) for w in want] and sorted(reasons) == bad and \
    '"n":1.5e2' in text[6] and '"n":0,' in text[4] and '"n":1234567890123456789,' in text[3] and \
    reasons[8] == "tag: appears twice in the object" and reasons[9] == reasons[10] == "not valid JSON"
if not ok:
    print(out, want, reasons, bad, sep="\n", file=sys.stderr)
sys.exit(0 if ok else 1)
PY

echo "$failures failure(s)"
[[ $failures -eq 0 ]]
