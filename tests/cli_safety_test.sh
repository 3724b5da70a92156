#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The companion with hostile input and a hostile file system: keys stay out of
# outputs, core dumps and the stack; rows that could crash it are bad rows;
# links are never followed; outputs appear whole or not at all; memory stays
# bounded.
#   cli_safety_test.sh PATH_TO_TALVEN PATH_TO_SHIM
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$1
shim=$2
tmp=$(mktemp -d)
# Open to others, for the cases run as another user.
shared_tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$shared_tmp"' EXIT
cd "$tmp" || exit 1
# No temporary file left in DIR (default: here).
no_temp() { [[ -z $(find "${1:-.}" -maxdepth 1 -name '.*.??????' -print -quit) ]]; }
# sha256:XXXXXXXX of the key whose 32 hex digits are given, by OpenSSL.
fingerprint() { echo "sha256:$(printf "$(sed 's/../\\x&/g' <<<"$1")" | openssl dgst -sha256 -r | cut -c1-8)"; }

# Sanitizer builds: their runtime keeps memory of its own, and may intercept
# close() inside the program, out of a preloaded library's reach.
grep -q __asan_init "$cli" && sanitized=1 || sanitized=
grep -q __interceptor_close "$cli" && close_intercepted=1 || close_intercepted=

key=2b7e151628aed2a6abf7158809cf4f3c
newkey=000102030405060708090a0b0c0d0e0f
umask 022
echo $key >key && chmod 600 key

# ---- refusals on the command line: exit 2 and one line -------------------------
bad() { # NAME PATTERN ARGS...
    local name=$1 pattern=$2; shift 2
    "$cli" "$@" >out 2>err </dev/null
    local rc=$?
    if [[ $rc -eq 2 && ! -s out && $(wc -l <err) -eq 1 ]] && grep -q -- "$pattern" err; then
        ok "refused: $name"
    else
        fail "refused: $name (exit $rc: $(cat err))"
    fi
}
# Plain refusals of option values are the table cases/cli_refusals.tsv; here
# the ones that involve the files of this system.

code=$("$cli" id4 7 -k key)
check "inspect: a trailing CR/LF of the argument is one line ending" \
    bash -c "'$cli' inspect \$'$code\r\n' -k key | grep -qx 'check    ok' && '$cli' inspect \$'$code\r' -k key >/dev/null"

# ---- keys never in clear in an output unless asked ----------------------------
printf 'kind,new_key,note\nsetkey,%s,a\nid4,,b\n' "$newkey" | sed 's/id4,,b/id4,,b/' >keys.csv
sed -i 's/^id4,,b$/setkey,2B7E151628AED2A6ABF7158809CF4F3C,b/' keys.csv
"$cli" batch keys.csv -k key -o fp.csv
check "batch: new_key written as its fingerprint (OpenSSL's SHA-256)" \
    [ "$(cut -d, -f2 fp.csv | tail -n +2 | tr '\n' ' ')" == "$(fingerprint $newkey) $(fingerprint $key) " ]
check "batch: no key in clear in the output" bash -c "! grep -qi -e $newkey -e $key fp.csv"
check "batch: an output without keys is 0666 less the umask" [ "$(stat -c %a fp.csv)" == 644 ]
"$cli" batch keys.csv -k key --output-format jsonl -o fp.jsonl
check "JSON Lines: new_key written as its fingerprint" grep -q "\"new_key\":\"$(fingerprint $newkey)\"" fp.jsonl
(umask 077; "$cli" batch keys.csv -k key -o private.csv) && (umask 000; "$cli" batch keys.csv -k key -o open.csv)
check "batch: the mode follows the umask" [ "$(stat -c %a private.csv) $(stat -c %a open.csv)" == "600 666" ]
(umask 000; "$cli" batch keys.csv -k key --clear-keys -o clear.csv)
check "--clear-keys: keys in clear, file 0600 whatever the umask" \
    [ "$(stat -c %a clear.csv)" == 600 -a "$(cut -d, -f2 clear.csv | sed -n 2p)" == "$newkey" ]
echo old >was-open.csv && chmod 644 was-open.csv
"$cli" batch keys.csv -k key --clear-keys -o was-open.csv
check "--clear-keys: an existing output becomes 0600" [ "$(stat -c %a was-open.csv)" == 600 ]
# A stalled --clear-keys batch: its temporary output is 0600 already.
mkfifo clear.fifo
(umask 000; exec "$cli" batch clear.fifo --input-format csv -k key --clear-keys -o stalled.csv) 2>/dev/null & pid=$!
exec 7<>clear.fifo
printf 'kind,new_key\nsetkey,%s\n' "$newkey" >&7
stalled_temp() { temp=$(find . -maxdepth 1 -name '.stalled.csv.??????' -print -quit); [[ -n $temp ]]; }
wait_for 60 stalled_temp
check "--clear-keys: the temporary output of a stalled batch is 0600" [ -n "$temp" -a "$(stat -c %a "$temp" 2>/dev/null)" == 600 ]
exec 7>&-
wait $pid
bad "an output that is the key file" "is a key file this command reads" id4 7 -k key -o key
check "... the key file unchanged" [ "$(cat key)" == $key ]
cp key key-copy && chmod 600 key-copy && ln key key-hard
bad "an output that is a hard link of the key file" "is a key file" batch keys.csv -k key -o key-hard
check "... unchanged" [ "$(cat key)" == $key ]

# ---- no core dump ---------------------------------------------------------------
# A process stopped by SIGABRT under `ulimit -c unlimited`: the control (sleep)
# leaves a core where the system writes them into the working directory; the
# companion, waiting on its input, leaves none.
mkdir cores && cd cores || exit 1
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
(ulimit -c unlimited; exec sleep 30) & control=$!
is_sleep() { [[ $(cat /proc/$control/comm 2>/dev/null) == sleep ]]; }
wait_for 60 is_sleep
kill -ABRT $control; wait $control 2>/dev/null
control_core=$(ls | grep -c '^core') ; rm -f core*
mkfifo in.fifo
(ulimit -c unlimited; exec "$cli" batch in.fifo --input-format csv -k ../key -o out.csv) 2>/dev/null & pid=$!
exec 7>in.fifo
printf 'kind,id\nid4,1\n' >&7
core_limit() { grep 'Max core file size' /proc/$pid/limits | awk '{print $5}'; }
no_core_limit() { [[ $(core_limit) == 0 ]]; }
wait_for 60 no_core_limit
limits=$(core_limit)
kill -ABRT $pid; wait $pid 2>/dev/null; rc=$?
exec 7>&-
check "no core: the core limit is 0 while it runs" [ "$limits" == 0 ]
if [[ $pattern == core* && $control_core -gt 0 ]]; then
    check "no core: SIGABRT leaves no core file" [ $rc -eq 134 -a "$(ls | grep -c '^core')" -eq 0 ]
else
    ok "no core: the system keeps no core files here (core_pattern '$pattern'): only the limit checked"
fi
cd .. || exit 1

# A file of another user is never replaced: the new file would be ours.
if [[ $(id -u) -eq 0 ]]; then
    echo precious >theirs.csv && chown 65534:65534 theirs.csv
    "$cli" batch <(printf 'kind,id\nid4,1\n') --input-format csv -k key -o theirs.csv 2>theirs.err
    check "an output owned by another user: refused, kept as it was" [ $? -eq 2 -a "$(cat theirs.csv)" == precious -a \
        "$(stat -c %u theirs.csv)" -eq 65534 -a "$(grep -c "belongs to another user" theirs.err)" -eq 1 ]
else
    ok "an output owned by another user: only root can make one here (skipped)"
fi

# Not dumpable: while a batch runs as a user who is not root, its
# /proc/PID/environ belongs to root. The control, sleep, owns its own.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chown 65534:65534 "$shared_tmp"
fi
cp key "$shared_tmp/key" && chown --reference="$shared_tmp" "$shared_tmp/key" && mkfifo "$shared_tmp/in.fifo"
# The build tree may sit in a folder that user cannot enter: the program and
# its library are copied where it can.
user_cli=$cli
if [[ -n ${as_user[*]} ]]; then
    user_cli=$shared_tmp/talven
    cp "$cli" "$user_cli"
    lib=$(ldd "$cli" | awk '$1 == "libtalven.so" { print $3 }')
    [[ -n $lib ]] && cp "$lib" "$shared_tmp/"
fi
"${as_user[@]}" sleep 30 & control=$!
"${as_user[@]}" env LD_LIBRARY_PATH="$shared_tmp" "$user_cli" batch "$shared_tmp/in.fifo" --input-format csv \
    -k "$shared_tmp/key" -o "$shared_tmp/out.csv" 2>"$shared_tmp/err" & pid=$!
exec 7<>"$shared_tmp/in.fifo"
printf 'kind,id\nid4,1\n' >&7
# The batch has read its key and waits for more rows once its output exists.
has_output() { [[ -n $(find "$shared_tmp" -name '.out.csv.*') || ! -d /proc/$pid ]]; }
wait_for 60 has_output
wait_for 60 is_sleep
owners="$(stat -c %u /proc/$control/environ) $(stat -c %u /proc/$pid/environ 2>/dev/null || cat "$shared_tmp/err")"
exec 7>&-
wait $pid
kill $control; wait $control 2>/dev/null
uid=$([[ -n ${as_user[*]} ]] && echo 65534 || id -u)
check "not dumpable: /proc/PID/environ of a batch run by uid $uid is root's (sleep's: its own)" [ "$owners" == "$uid 0" ]

# ---- interrupts -------------------------------------------------------------------
for sig in INT TERM HUP QUIT USR1; do
    mkdir "sig$sig" && mkfifo "sig$sig/in.csv"
    echo precious >"sig$sig/out.csv"
    # A background job of a script starts with SIGINT ignored: undo that.
    env --default-signal="$sig" "$cli" batch "sig$sig/in.csv" -k key -o "sig$sig/out.csv" 2>/dev/null & pid=$!
    exec 7>"sig$sig/in.csv"
    printf 'kind,id\nid4,1\n' >&7
    has_temp() { [[ -n $(find "sig$sig" -name '.out.csv.*') ]]; }
    wait_for 60 has_temp
    temps_before=$(find "sig$sig" -name '.out.csv.*' | wc -l)
    temp_mode=$(find "sig$sig" -name '.out.csv.*' -printf '%m')
    kill -$sig $pid; wait $pid 2>/dev/null; rc=$?
    exec 7>&-
    check "SIG$sig: the temporary file of the run is removed, the output untouched, exit 128+signal" \
        [ "$temps_before" -eq 1 -a "$(cat "sig$sig/out.csv")" == precious -a $rc -eq $((128 + $(kill -l $sig))) ] 
    [[ $sig != INT ]] || check "... the temporary output was private (0600) until named, whatever its final mode" \
        [ "$temp_mode" == 600 ]
    no_temp "sig$sig" || fail "SIG$sig left a temporary file"
done
# Images of a batch get their names only once all are written: a run stopped
# half-way (here stalled on an output pipe nobody reads) leaves none, and no
# temporary file either.
mkdir sigimg && mkfifo sigimg/out.csv
note=$(printf '%2000s' '' | tr ' ' x) # wide rows fill the output's buffer and the pipe sooner
{ echo kind,id,note; seq 1 1500 | sed "s/.*/id4,&,$note/"; } >sigimg/in.csv
exec 8<>sigimg/out.csv
env --default-signal=TERM "$cli" batch sigimg/in.csv -k key -o sigimg/out.csv --images sigimg/img 2>/dev/null & pid=$!
temps_before=-1
for _ in $(seq $((300 * ${TALVEN_TIMEOUT_FACTOR:-1}))); do
    sleep 0.2
    n=$(find sigimg/img -name '.*.png.??????' 2>/dev/null | wc -l)
    [[ $n -gt 0 && $n -eq $temps_before ]] && break
    temps_before=$n
done
images_before=$(find sigimg/img -name '*.png' ! -name '.*' 2>/dev/null | wc -l)
shared_temps=$(find sigimg/img -name '.*.png.??????' ! -perm 0600 2>/dev/null | wc -l)
kill -TERM $pid; wait $pid; rc=$?
exec 8>&-
check "SIGTERM during images: no image had its name yet, every temporary image is removed, exit 128+signal" \
    [ "$temps_before" -gt 0 -a "$images_before" -eq 0 -a -z "$(ls -A sigimg/img)" -a $rc -eq 143 ]
check "... every temporary image was private (0600) until named" [ "$shared_temps" -eq 0 ]
# A reader that goes away is a failed write: one line and exit 1, never a
# silent death by SIGPIPE.
{ env --default-signal=PIPE "$cli" batch sigimg/in.csv -k key 2>pipe.err; echo $? >pipe.rc; } | head -c 1 >/dev/null
check "a closed output pipe: exit 1, one line naming it" \
    [ "$(cat pipe.rc)" -eq 1 -a "$(wc -l <pipe.err)" -eq 1 -a "$(grep -c 'Broken pipe' pipe.err)" -eq 1 ]

# An images directory that appears while the batch reads its rows (made by
# someone else, here writable by all) is checked as it is opened: refused
# before the first image.
mkfifo race.csv
"$cli" batch race.csv -k key -o race-out.csv --images race-img 2>race.err & pid=$!
exec 7>race.csv
printf 'kind,id\nid4,1\n' >&7
sleep 1 # the batch is past its first look at race-img (only the order: it passes either way)
mkdir race-img && chmod 777 race-img
exec 7>&-
wait $pid; rc=$?
check "an images directory made writable by all during the run: refused, no image" \
    [ $rc -eq 2 -a -z "$(ls -A race-img)" -a ! -e race-out.csv -a "$(grep -c 'race-img.* must be your own directory' race.err)" -eq 1 ]

# ---- a renderer that crashes -------------------------------------------------------
# Images and sheets are drawn by a process of their own; the shim crashes it
# before its Nth answer (one write each: the layout, a caption check per row,
# an image, a block of the saved sheet; labels have none). The companion reports
# it in one line, exit 1, and leaves nothing: no image, no sheet, no output, no
# temporary file.
grep -q __interceptor_write "$cli" && write_intercepted=1 || write_intercepted=
printf 'kind,id\nid4,1\nid4,2\nid4,3\n' >three.csv
"$cli" batch three.csv -k key -o /dev/null --sheet probe.pdf >/dev/null 2>&1 && has_sheet=1 || has_sheet=
rm -f probe.pdf
crash() { # NAME ANSWER ARGS...: the renderer crashes before its ANSWERth answer
    local name=$1 at=$2; shift 2
    rm -rf crash && mkdir crash
    LD_PRELOAD=$shim TALVEN_SHIM_RENDERER_CRASH=$at "$cli" "$@" >crash.out 2>crash.err </dev/null
    local rc=$?
    local left; left=$(find crash -mindepth 1 ! -path crash/img | head -n 3)
    if [[ $rc -eq 1 && ! -s crash.out && $(wc -l <crash.err) -eq 1 && -z $left && -z $(ls -A crash/img 2>/dev/null) ]] &&
        grep -q 'renderer of images and sheets stopped: killed by signal 11' crash.err; then
        ok "renderer crash: $name"
    else
        fail "renderer crash: $name (exit $rc, left [$left $(ls -A crash/img 2>/dev/null)]: $(head -n 3 crash.err))"
    fi
}
if [[ -n $write_intercepted ]]; then
    ok "renderer crash: skipped, the sanitizer runtime intercepts write()"
else
    crash "one PNG" 1 id4 7 -k key --format png -o crash/one.png
    crash "one SVG to standard output" 1 id4 7 -k key --format svg -o -
    crash "a batch's third image" 3 batch three.csv -k key -o crash/out.csv --images crash/img
    if [[ -n $has_sheet ]]; then
        # The layout, three caption checks and three images: the 8th answer is
        # the saved sheet, after every label and image was drawn.
        crash "saving a sheet after the images" 8 batch three.csv -k key -o crash/out.csv --images crash/img \
            --sheet crash/s.pdf
        crash "a sheet's second caption check" 3 batch three.csv -k key -o crash/out.csv --sheet crash/s.pdf
        crash "a sheet's layout" 1 batch three.csv -k key -o crash/out.csv --sheet crash/s.pdf
    fi
    # Counted right: a crash one answer past the last (the layout, three
    # checks, three images, the sheet in one block and its end: nine) is none,
    # and the batch writes everything.
    LD_PRELOAD=$shim TALVEN_SHIM_RENDERER_CRASH=10 "$cli" batch three.csv -k key -o crash/out.csv \
        --images crash/img ${has_sheet:+--sheet crash/s.pdf} 2>/dev/null
    check "renderer: the same batch without a crash writes everything" \
        [ $? -eq 0 -a "$(ls crash/img | wc -l)" -eq 3 -a -s crash/out.csv ${has_sheet:+-a -s crash/s.pdf} ]
fi
# Real fonts that corrupt the PDF library's memory: DejaVu Sans with fewer
# glyphs in 'maxp' than its other tables hold, or more metrics in 'hhea'.
# The key process survives whatever the renderer does: it either draws the
# sheet or stops in one line, exit 1, with nothing written; never a crash
# of its own.
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [[ -n $has_sheet && -f $dejavu ]]; then
    python3 - "$dejavu" <<'PY'
import struct, sys
font = open(sys.argv[1], 'rb').read()
tables = {}
for i in range(struct.unpack('>H', font[4:6])[0]):
    tag, _, offset, _ = struct.unpack('>4sIII', font[12 + 16 * i:28 + 16 * i])
    tables[tag] = offset
for name, tag, at, value in (('few-glyphs', b'maxp', 4, 10), ('many-metrics', b'hhea', 34, 0xFFFF)):
    bad = bytearray(font)
    struct.pack_into('>H', bad, tables[tag] + at, value)
    open(name + '.ttf', 'wb').write(bad)
PY
    for font in few-glyphs many-metrics; do
        rm -rf crash && mkdir crash
        "$cli" batch three.csv -k key -o crash/out.csv --sheet crash/s.pdf --font $font.ttf >crash.out 2>crash.err
        rc=$?
        if [[ $rc -eq 0 && -s crash/s.pdf ]]; then
            ok "renderer: the font $font drawn"
        elif [[ $rc -eq 1 && $(wc -l <crash.err) -eq 1 && -z $(ls -A crash) ]] &&
            grep -q 'renderer of images and sheets stopped: \(killed by signal\|exit status\)' crash.err; then
            ok "renderer: the font $font stops the renderer, one line, nothing written ($(cut -d: -f3- crash.err | sed "s/^ //"))"
        elif [[ $rc -eq 2 && -z $(ls -A crash) ]] && grep -q "is not in the font $font.ttf" crash.err; then
            # A font reader that sees through the damage: the captions it
            # cannot show are bad rows, and nothing is written.
            ok "renderer: the font $font refused caption by caption, nothing written"
        else
            fail "renderer: the font $font (exit $rc, left [$(ls -A crash)]: $(head -n 3 crash.err))"
        fi
    done
fi

# ---- hostile rows: a bad row, never a crash ---------------------------------------
{
    echo '{"kind":"id4","id":1}'
    python3 -c 'print("{\"kind\":\"id4\",\"id\":2,\"x\":" + "[" * 100000 + "]" * 100000 + "}")'
    echo '{"kind":"id4","id":3,"x":{"a":1}}'
    echo '{"kind":"id4","kind":"setkey","id":4}'
    printf '{"kind":"id4","id":5}\0{"kind":"id4","id":55}\n'
    echo '[1,2]'
    echo '"text"'
    echo '{"kind":"id4","id":7,"x":"ok","y":1.5,"z":false,"w":null}'
} >hostile.jsonl
expected="hostile.jsonl:2: x: expected a string, number, true, false or null; lists and objects cannot be carried
hostile.jsonl:3: x: expected a string, number, true, false or null; lists and objects cannot be carried
hostile.jsonl:4: kind: appears twice in the object
hostile.jsonl:5: the line holds a NUL byte
hostile.jsonl:6: expected a JSON object
hostile.jsonl:7: expected a JSON object
talven batch: 6 of 8 rows are bad; nothing written (--keep-going writes the good ones)"
"$cli" batch hostile.jsonl -k key -o hostile.out.jsonl 2>err
rc=$?
check "hostile JSON Lines: every bad row named, exit 2, nothing written, no temporary file" \
    [ $rc -eq 2 -a "$(grep -v '^talven batch: 8 rows read' err)" == "$expected" -a ! -e hostile.out.jsonl ]
no_temp || fail "hostile JSON Lines left a temporary file"
"$cli" batch hostile.jsonl -k key -o hostile.out.jsonl --keep-going 2>/dev/null
check "hostile JSON Lines with --keep-going: the two good rows" [ "$(grep -o '"id":[0-9]*' hostile.out.jsonl | tr '\n' ' ')" == '"id":1 "id":7 ' ]
cp key "$(printf 'k\xffey')" 
"$cli" setkey --new-key-file "$(printf 'k\xffey')" -k key --json >out 2>err
check "a key file name not UTF-8 with --json: exit 0, valid JSON" \
    bash -c "[ $? -eq 0 ] && python3 -c 'import json,sys; json.load(open(\"out\"))'"

# ---- links and existing entries ---------------------------------------------------
printf 'kind,id,name\nid4,1,a\nid4,2,b\n' >two.csv
mkdir imgs && chmod 700 imgs && echo precious >victim && ln -s ../victim imgs/b.png
"$cli" batch two.csv -k key --images imgs --name-column name -o /dev/null 2>err
check "images: a link in the way stops the batch, nothing written through it" \
    [ $? -eq 2 -a "$(cat victim)" == precious -a ! -e imgs/a.png ] 
grep -q "^talven batch: --images: 1 image exists already in 'imgs' ('b.png')" err || fail "images: the link is named ($(head -n 1 err))"
"$cli" batch two.csv -k key --images imgs --name-column name -o /dev/null --replace-images
check "--replace-images: the link itself replaced, never written through" \
    [ $? -eq 0 -a "$(cat victim)" == precious -a ! -L imgs/b.png -a -f imgs/b.png -a -f imgs/a.png ]
rm imgs/a.png imgs/b.png && ln -s ../victim imgs/b.png
rm imgs/b.png && mkfifo imgs/b.png
"$cli" batch two.csv -k key --images imgs --name-column name -o /dev/null 2>/dev/null
check "images: a FIFO in the way is refused too" [ $? -eq 2 -a ! -e imgs/a.png ]
rm imgs/b.png && mkdir imgs/b.png
"$cli" batch two.csv -k key --images imgs --name-column name -o /dev/null 2>/dev/null
check "images: a directory in the way is found before any image is written" [ $? -eq 2 -a ! -e imgs/a.png ]
"$cli" batch two.csv -k key --images imgs --name-column name -o /dev/null --replace-images 2>err
check "... with --replace-images too, in one line" [ $? -eq 2 -a ! -e imgs/a.png -a "$(wc -l <err)" -eq 1 ]
mkdir shared && chmod 775 shared
bad "images: a directory others may write to" "must be your own directory" batch two.csv -k key --images shared -o /dev/null
ln -s victim out-link.csv
bad "--output: a link" "is a symbolic link" batch two.csv -k key -o out-link.csv
check "... its target untouched" [ "$(cat victim)" == precious ]
mkdir real-dir && ln -s real-dir dir-link
"$cli" id4 7 -k key -o dir-link/code.txt
check "--output in a directory reached through a link: written" [ -s real-dir/code.txt ]
long=$(printf 'n%.0s' $(seq 1 250))
"$cli" id4 7 -k key -o "$long" && check "an output name of 250 characters" [ -s "$long" ]

# Image names: checked for every row before the first image is written.
printf 'kind,id,name\nid4,1,ok\nid4,2,Door\nid4,3,door\nid4,4,-x\nid4,5,.x\nid4,6,con\nid4,7,Com1.x\nid4,8,"a\tb"\nid4,9,lpt0\n' >names.csv
"$cli" batch names.csv -k key --images names -o /dev/null --name-column name 2>err
check "image names: case, a leading - or ., device names, control characters" \
    [ $? -eq 2 -a "$(grep -o '^names.csv:[0-9]*' err | tr '\n' ' ')" == "names.csv:4 names.csv:5 names.csv:6 names.csv:7 names.csv:8 names.csv:9 " -a ! -e names ]
printf 'kind,id,name\nid4,1,a/b\nid4,2,c\nid4,3,.d\n' >slash.csv
mkdir -m 700 slashimgs
"$cli" batch slash.csv -k key --images slashimgs -o /dev/null --name-column name 2>err
check "image names: 'a/b' is a bad row naming '/', and the rows after it are checked" \
    [ $? -eq 2 -a "$(grep -c "^slash.csv:2: name: 'a/b' cannot name a file: it holds '/'" err)" -eq 1 \
      -a "$(grep -o '^slash.csv:[0-9]*' err | tr '\n' ' ')" == "slash.csv:2 slash.csv:4 " ]

# An existing images directory of another user is refused; images are
# 0666 less the umask.
if [[ $(id -u) -eq 0 ]]; then
    mkdir -m 700 foreign && chown 65534:65534 foreign && foreign=foreign
else
    foreign=/ # root's
fi
bad "images: a directory of another user" "must be your own directory" batch two.csv -k key --images $foreign -o /dev/null
(umask 027; "$cli" batch two.csv -k key --images masked -o /dev/null 2>/dev/null)
check "images: 0666 less the umask, a new directory 0777 less it" \
    [ "$(stat -c %a masked masked/1.png masked/2.png | tr '\n' ' ')" == "750 640 640 " ]
ln -s masked masked.link
"$cli" batch two.csv -k key --images masked.link -o linked.csv 2>err
check "images: a link as the directory is never followed: exit 1, one line naming it, nothing written" \
    [ $? -eq 1 -a ! -e linked.csv -a "$(ls masked | wc -l)" -eq 2 -a "$(wc -l <err)" -eq 1 -a \
      "$(grep -c "cannot open the directory 'masked.link': it is a symbolic link" err)" -eq 1 ]

# One sync of the file system (or a flush of each image) before any image
# gets its name: a trace of the calls (LeakSanitizer, which cannot work under
# ptrace, is off: the renderer checks its leaks as it exits, before the images
# are named).
if command -v strace >/dev/null; then
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -o trace \
        -e trace=mkdir,mkdirat,syncfs,fsync,fdatasync,rename,renameat,renameat2,link,linkat \
        "$cli" batch two.csv -k key --images traced -o /dev/null 2>/dev/null
    before=$(awk '/(rename|link)[a-z0-9]*\(.*\.png/ {exit} {print}' trace)
    syncs=$(grep -c 'syncfs(' <<<"$before") flushes=$(grep -cE 'f(data)?sync\(' <<<"$before")
    check "images: one syncfs (or a flush per image) before the first is named (syncfs $syncs, flushes $flushes)" \
        bash -c '[[ ($0 -eq 1 || $1 -ge 2) && -e traced/1.png && -e traced/2.png ]]' "$syncs" "$flushes"
    # The new directory's name is made durable: its parent flushed after the
    # mkdir, before any image is named.
    parent=$(awk -v up="<$(pwd -P)>)" '/mkdir(at)?\(.*traced/ { made = 1 }
        made && /fsync\(/ && index($0, up) { found = 1 } END { print found ? "flushed" : "not flushed" }' <<<"$before")
    check "images: a new directory's parent flushed once it is made ($parent)" [ "$parent" == flushed ]
else
    fail "images: no strace (install-deps.sh test)"
fi

# A file planted under an image's name after the names were checked (the
# batch stalled on its output pipe) is kept; the batch fails with one line.
# The rows (1.6 MB) overflow the output's 1 MiB buffer, so the batch stalls
# on the pipe half-way through its images, before any is named.
mkdir plant && mkfifo plant/out.csv
{ echo kind,id,note; seq 1 400 | sed "s/.*/id4,&,$note$note/"; } >plant/in.csv
exec 8<>plant/out.csv
"$cli" batch plant/in.csv -k key -o plant/out.csv --images plant/img 2>plant/err & pid=$!
temp_images() { [[ -n $(find plant/img -name '.*.png.??????' 2>/dev/null) ]]; }
wait_for 60 temp_images
echo planted >plant/img/1.png
cat plant/out.csv >/dev/null 8>&- & reader=$!
wait $pid; rc=$?
exec 8>&-
wait $reader
check "images: a file planted under an image's name is kept; exit 1, one line naming it" \
    [ $rc -eq 1 -a "$(cat plant/img/1.png)" == planted -a "$(wc -l <plant/err)" -eq 1 ] 
grep -q "1.png" plant/err || fail "images: the planted name is named ($(cat plant/err))"
# A temporary image swapped for a link while the batch waits: the mode that
# images get at the end is not given through the link (its target keeps 0600).
mkdir swap && mkfifo swap/out.csv && echo precious >swap/victim && chmod 600 swap/victim
exec 8<>swap/out.csv
"$cli" batch plant/in.csv -k key -o swap/out.csv --images swap/img 2>swap/err & pid=$!
swap_ready() { [[ -n $(find swap/img -name '.1.png.??????' 2>/dev/null) ]]; }
wait_for 60 swap_ready
temp=$(find swap/img -name '.1.png.??????' | head -n 1)
rm "$temp" && ln -s ../victim "$temp"
cat swap/out.csv >/dev/null 8>&- & reader=$!
wait $pid; rc=$?
exec 8>&-
wait $reader
check "images: a temporary image swapped for a link gets no mode through it; exit 1, one line" \
    [ $rc -eq 1 -a "$(stat -c %a swap/victim)" == 600 -a "$(cat swap/victim)" == precious -a ! -e swap/img/1.png \
      -a "$(wc -l <swap/err)" -eq 1 ]
printf 'kind,id,name\nid4,1,a\nid4,2,a\nid4,3,c\n' >dup.csv
"$cli" batch dup.csv -k key --images dupimgs -o dup.out.csv --name-column name --keep-going 2>/dev/null
check "--keep-going leaves out a row refused only for its image name" \
    [ $? -eq 1 -a "$(cut -d, -f2 dup.out.csv | tail -n +2 | tr '\n' ' ')" == "1 3 " -a "$(ls dupimgs | tr '\n' ' ')" == "a.png c.png " ]

# ---- CSV rows ---------------------------------------------------------------------
printf 'kind,id,note\nid4,1\nid4,2,x\n' >short.csv
"$cli" batch short.csv -k key -o short.out.csv 2>err
check "a row with fewer fields than the header is bad, naming both counts" \
    [ $? -eq 2 -a "$(head -n 1 err)" == "short.csv:2: the row has 2 fields, the header 3" ]
no_temp || fail "a refused batch left its temporary file"
printf 'kind,id,note\nid4,1,"a\rb"\n' >cr.csv
"$cli" batch cr.csv -k key -o cr.out.csv
check "a cell holding a lone CR is quoted" grep -qF $'id4,1,"a\rb",' cr.out.csv
printf 'kind,id,note,x\nid4,1,=SUM(A1),+1\nid4,2,-2,@me\nid4,3,\tt,ok\n' >formula.csv
"$cli" batch formula.csv -k key -o plain.csv && "$cli" batch formula.csv -k key -o guarded.csv --csv-formula-guard
check "carried cells byte for byte by default" [ "$(cut -d, -f1-4 plain.csv | tail -n +2)" == "$(tail -n +2 formula.csv)" ]
check "--csv-formula-guard: a ' before =, +, -, @ and tab; other columns as they were" \
    [ "$(cut -d, -f1-4 guarded.csv | tail -n +2)" == "$(printf "id4,1,'=SUM(A1),'+1\nid4,2,'-2,'@me\nid4,3,'\tt,ok")" ]

# ---- bounded memory -----------------------------------------------------------------
# peak COMMAND...: its exit status and the largest resident size (KB) of it
# and its children.
peak() {
    python3 -c 'import resource, subprocess, sys
rc = subprocess.call(sys.argv[1:])
print(rc, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
read -r rc kb < <(peak bash -c "{ printf 'kind,id,note\nid4,1,'; head -c 67108864 /dev/zero | tr '\0' x; printf '\nid4,2,y\n'; } | '$cli' batch - --input-format csv -k key -o big.csv --keep-going 2>err")
check "a 64 MiB cell: a bad row, the rest written" [ "$rc" -eq 1 -a "$(cut -d, -f2 big.csv | tail -n +2)" == 2 ]
grep -q "<stdin>:2: the line is longer than 1048576 bytes" err || fail "the long cell reported ($(head -n 1 err))"
if [[ -z $sanitized && -z $close_intercepted ]]; then
    check "a 64 MiB cell: at most 32 MB of memory (used $kb KB)" [ "$kb" -lt 32768 ]
else
    ok "a 64 MiB cell: memory not measured in a sanitizer build"
fi
{ printf 'kind,id,note\nid4,1,"'; head -c 3000000 /dev/zero | tr '\0' '\n'; printf '"\nid4,2,y\n'; } >lines.csv
"$cli" batch lines.csv -k key -o lines.out.csv --keep-going 2>err
check "a quoted cell over many lines above the limit: one bad row, the next row read" \
    [ $? -eq 1 -a "$(grep -vc 'rows read' err)" -eq 2 -a "$(cut -d, -f2 lines.out.csv | tail -n +2)" == 2 ]
"$cli" batch lines.csv -k key -o /dev/null --max-cell 4M
check "--max-cell raises the limit" [ $? -eq 0 ]
# maxcell LIMIT BYTES EXIT: a row line of BYTES (its newline counted) under --max-cell LIMIT.
maxcell() {
    { echo kind,id,note; printf 'id4,1,%s\n' "$(head -c $(($2 - 7)) /dev/zero | tr '\0' x)"; } >maxcell.csv
    "$cli" batch maxcell.csv -k key -o /dev/null --max-cell "$1" 2>/dev/null
    [ $? -eq "$3" ]
}
check "--max-cell 2K refuses a line of 3000 bytes" maxcell 2K 3000 2
check "--max-cell 2K accepts a line of 2048 bytes" maxcell 2K 2048 0
check "--max-cell 100 accepts a line of exactly 100 bytes" maxcell 100 100 0
read -r rc kb < <(peak bash -c "{ printf 'kind,id,note\nid4,1,\"'; yes \$(printf '%099d' 0) | head -c 67108864; printf '\"\nid4,2,y\n'; } | '$cli' batch - --input-format csv -k key -o lines-big.csv --keep-going 2>/dev/null")
check "a 64 MiB quoted cell over lines of 100 bytes: a bad row, the next row written" \
    [ "$rc" -eq 1 -a "$(cut -d, -f2 lines-big.csv | tail -n +2)" == 2 ]
if [[ -z $sanitized && -z $close_intercepted ]]; then
    check "... in at most 32 MB of memory (used $kb KB)" [ "$kb" -lt 32768 ]
fi

# ---- what the companion frees ------------------------------------------------------
# Every heap block freed is searched (the shim's TALVEN_SHIM_FREED) for the key
# and the new key, as bytes and as hex text.
freed() { LD_PRELOAD=$shim TALVEN_SHIM_FREED=$1 "${@:2}" 2>&1 >/dev/null | grep '^freed:'; }
if [[ -z $sanitized ]]; then
    check "the free() probe sees a freed block holding a key (control)" \
        [ -n "$(freed $key python3 -c "b = bytes.fromhex('$key') * 200; del b")" ]
    echo $newkey >newkey && chmod 600 newkey
    for command in "id4 7 -k key" "batch two.csv -k key -o freed.csv" "batch keys.csv -k key -o freed-keys.csv" \
                   "batch keys.csv -k key --clear-keys --output-format jsonl -o freed-keys.jsonl" \
                   "setkey --new-key-file newkey -k key" \
                   "inspect $("$cli" setkey --new-key-file newkey -k key) -k key"; do
        found=$(freed $key,$newkey "$cli" $command)
        check "${command%% *}: no freed block holds the key file's text or a key" [ -z "$found" ]
        [[ -z $found ]] || echo "     $found"
    done
else
    ok "freed blocks: not searched in a sanitizer build"
fi

# ---- outputs that cannot be closed --------------------------------------------------
if [[ -z $close_intercepted ]]; then
    LD_PRELOAD=$shim TALVEN_SHIM_CLOSE_EIO=1 "$cli" batch two.csv -k key -o eio.csv 2>err
    check "a failing close(): exit 1, one line, no file" [ $? -eq 1 -a "$(wc -l <err)" -eq 1 -a ! -e eio.csv ]
    no_temp || fail "a failing close() left a temporary file"
    LD_PRELOAD=$shim TALVEN_SHIM_CLOSE_EIO=1 "$cli" keygen eio.key 2>/dev/null
    check "keygen with a failing close(): exit 1, no key" [ $? -eq 1 -a ! -e eio.key ]
else
    ok "a failing close(): skipped, the sanitizer runtime intercepts close()"
fi

# ---- version and a build without a deployment key ------------------------------------
default=$("$cli" setdefaultkey --default-key | xargs -I{} "$cli" inspect {} --default-key --json --clear-keys |
          python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])')
mapfile -t version < <("$cli" --version)
check "--version: version, mbed TLS, the default key's fingerprint" \
    [ "${#version[@]}" -eq 3 -a "${version[1]%% *}" == mbed -a "${version[2]}" == "default key $(fingerprint "$default")" ]
check "--version: 'none' without a deployment key" \
    [ "$(LD_PRELOAD=$shim TALVEN_SHIM_NO_DEFAULT_KEY=1 "$cli" --version | tail -n 1)" == "default key none" ]
nokey="this library was built without a deployment key (packaged builds carry none): give the key your devices hold with --key-file FILE ('talven keygen FILE' makes a new one), or build from source with -DTALVEN_DEFAULT_KEY_FILE"
for args in "id4 7 --default-key" "setdefaultkey -k key"; do
    LD_PRELOAD=$shim TALVEN_SHIM_NO_DEFAULT_KEY=1 "$cli" $args >out 2>err
    check "without a deployment key: $args refused" \
        [ $? -eq 2 -a ! -s out -a "$(cat err)" == "talven ${args%% *}: $nokey" ]
done

echo "$failures failed"
[[ $failures -eq 0 ]]
