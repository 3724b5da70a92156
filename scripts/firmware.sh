#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the device decoder as a firmware team does: from the kit that the
# development files install (share/talven/device), not from the source tree,
# for three bare-metal targets: Cortex-M0+ (ARMv6-M, no divide instruction),
# Cortex-M4 and RV32IMC. C99, freestanding, warnings as errors. For each target
# it reports two figures and fails when a target is missed:
#   object  the whole talven_device.o: code and constants (.text, .rodata);
#   image   what the decoder adds to a minimal image that decodes a code and
#           checks its calendar, against the same image without the decoder,
#           linked with --gc-sections and the compiler's helper routines
#           (device/tests/firmware_image.c): at most 2048 bytes;
#   stack   the worst path through the decoder's call graph: at most 256 bytes
#           (the caller's block function adds its own).
# The decoder must call nothing of the C library but memcpy, memset and memcmp
# and hold no static data.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build firmware

max_image=2048
max_stack=256
out=build-firmware
root=$PWD
rm -rf "$out"
mkdir -p "$out"

# The kit, installed with the development files from a library-only build.
cmake -S . -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_NO_DEPLOYMENT_KEY=ON \
    -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_CLI=OFF -DTALVEN_BUILD_BENCH=OFF \
    -DTALVEN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$out/host" --target talven_device talven_device_mbedtls talven_static >/dev/null
cmake --install "$out/host" --prefix "$root/$out/stage" --component Development >/dev/null
kit=$root/$out/stage/share/talven/device
[[ -f $kit/talven_device.c && -f $kit/talven_device.h && -f $kit/README ]] ||
    { echo "firmware: the installed kit is incomplete: $(ls "$kit" 2>/dev/null | tr '\n' ' ')" >&2; exit 1; }
# Every file the kit's README sends its reader to is in the kit.
for named in $(grep -o '`[A-Za-z0-9_.-]*\.\(md\|json\|h\|c\)`' "$kit/README" | tr -d '`' | sort -u); do
    [[ -f $kit/$named ]] || { echo "firmware: the kit's README names $named, which the kit does not carry" >&2; exit 1; }
done
echo "-- the kit: $(cd "$kit" && ls | tr '\n' ' ')"

common=(-std=c99 -Os -ffreestanding -ffunction-sections -fdata-sections
        -Wall -Wextra -pedantic -Werror)

# worst_stack DIR: the worst path through the call graph of DIR/talven_device.ci:
# each function's frame plus the deepest of its callees. The C library's
# functions and the block function (an indirect call) are not in the graph.
worst_stack() {
    awk '
    /^node:/ {
        match($0, /title: "[^"]*"/); t = substr($0, RSTART + 8, RLENGTH - 9)
        if (match($0, /[0-9]+ bytes \(static\)/)) { own[t] = substr($0, RSTART) + 0; known[t] = 1 }
        else if ($0 ~ /bytes \(/) { print "dynamic or bounded stack in " t > "/dev/stderr"; bad = 1 }
    }
    /^edge:/ {
        match($0, /sourcename: "[^"]*"/); s = substr($0, RSTART + 13, RLENGTH - 14)
        match($0, /targetname: "[^"]*"/); d = substr($0, RSTART + 13, RLENGTH - 14)
        callees[s] = callees[s] " " d
    }
    function depth(f,    n, i, c, best, x) {
        if (f in memo) return memo[f]
        if (f in busy) { print "recursion through " f > "/dev/stderr"; bad = 1; return 0 }
        busy[f] = 1; best = 0
        n = split(callees[f], c, " ")
        for (i = 1; i <= n; ++i) if (c[i] in known) { x = depth(c[i]); if (x > best) best = x }
        delete busy[f]
        return memo[f] = own[f] + best
    }
    END {
        for (f in known) { x = depth(f); if (x > max) { max = x; at = f } }
        sub(/.*:/, "", at)
        print max, at
        exit bad
    }' "$1/talven_device.ci"
}

# code_and_constants FILE SIZE_TOOL: bytes of code and constants (.text, .rodata
# and .srodata, which the Berkeley format counts as text) plus initialised data.
code_and_constants() { "$2" "$1" | awk 'NR == 2 { print $1 + $2 }'; }

fail=0
summary=()
# build TARGET CC SIZE NM FLAGS...
build() {
    local target=$1 cc=$2 size=$3 nm=$4
    shift 4
    local flags=("$@") dir=$out/$target
    mkdir -p "$dir"
    echo "== $target"
    (cd "$dir" && "$cc" "${flags[@]}" "${common[@]}" -fstack-usage -fcallgraph-info=su \
        -c "$kit/talven_device.c" -o talven_device.o)
    local obj=$dir/talven_device.o text data bss
    read -r text data bss < <("$size" "$obj" | awk 'NR == 2 { print $1, $2, $3 }')

    local undefined sym
    undefined=$("$nm" -u "$obj" | awk '{ print $2 }' | sort -u | tr '\n' ' ')
    echo "   calls outside the decoder: ${undefined:-none}"
    for sym in $undefined; do
        case $sym in
            memcpy | memset | memcmp) ;;
            __aeabi_* | __gnu_* | __*div* | __*mod*) ;; # the compiler's helper routines
            *) echo "firmware: $target: the decoder calls $sym" >&2; fail=1 ;;
        esac
    done
    [[ $((data + bss)) -eq 0 ]] || { echo "firmware: $target: the decoder holds static data" >&2; fail=1; }

    local with=$dir/image-decoder.elf without=$dir/image-bare.elf
    local link=(-nostdlib -nostartfiles -Wl,--gc-sections -Wl,-e,_start -fno-tree-loop-distribute-patterns)
    "$cc" "${flags[@]}" "${common[@]}" "${link[@]}" -DTALVEN_IMAGE_DECODER -I"$kit" \
        device/tests/firmware_image.c "$obj" -lgcc -o "$with"
    "$cc" "${flags[@]}" "${common[@]}" "${link[@]}" device/tests/firmware_image.c -lgcc -o "$without"
    local image_with image_without grows helpers
    image_with=$(code_and_constants "$with" "$size")
    image_without=$(code_and_constants "$without" "$size")
    grows=$((image_with - image_without))
    helpers=$("$nm" "$with" | awk '$3 ~ /^__(aeabi_|gnu_|u?div|u?mod)/ { print $3 }' | sort -u | tr '\n' ' ')
    # The kit's README promises ARMv6-M, which has no divide instruction, no
    # division helper: nothing the decoder does divides.
    if [[ $target == cortex-m0plus && $helpers =~ div|mod ]]; then
        echo "firmware: $target: the decoder links a division helper (${helpers% }), which the kit's README says it needs not" >&2
        fail=1
    fi

    local stack stack_at
    read -r stack stack_at < <(worst_stack "$dir")
    echo "   object ${text} bytes of code and constants; image +${grows} bytes (${image_without} -> ${image_with})," \
         "helpers: ${helpers:-none}; worst stack ${stack} bytes from ${stack_at}"
    summary+=("$(printf '%-12s object %5d B   image +%5d B   stack %4d B' "$target" "$text" "$grows" "$stack")")
    [[ $grows -le $max_image ]] || { echo "firmware: $target: the image grows by more than $max_image bytes" >&2; fail=1; }
    [[ $stack -le $max_stack ]] || { echo "firmware: $target: stack over $max_stack bytes" >&2; fail=1; }
}

build cortex-m0plus arm-none-eabi-gcc arm-none-eabi-size arm-none-eabi-nm -mcpu=cortex-m0plus -mthumb
build cortex-m4 arm-none-eabi-gcc arm-none-eabi-size arm-none-eabi-nm -mcpu=cortex-m4 -mthumb
# Debian's RISC-V compiler comes without a C library: picolibc's headers.
build rv32imc riscv64-unknown-elf-gcc riscv64-unknown-elf-size riscv64-unknown-elf-nm \
    -march=rv32imc -mabi=ilp32 --specs=picolibc.specs

echo "-- firmware (targets: image +${max_image} B, stack ${max_stack} B)"
printf '   %s\n' "${summary[@]}"
exit $fail
