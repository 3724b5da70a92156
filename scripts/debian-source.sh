# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Sourced, not run: fetches the files of a Debian source package through apt's
# own tools, each checked against the signed index and against a pinned
# SHA-256. Shared by scripts/mbedtls-source.sh and scripts/windows-sources.sh.
#
#   debian_source_fetch DIR PACKAGE=VERSION "SUM FILE" [EXTRA_SUITE]
#
# The pinned files ("SUM FILE" lines: hex SHA-256, one space, file name) end up
# in DIR; a file already there with the right sum is kept. apt's configuration
# and package lists live in DIR/apt (the system's package lists stay as they
# are). The package sources are the system's own Debian sources as source
# entries; EXTRA_SUITE (such as trixie) adds that suite of the same archive.

debian_source_fetch() {
    local dl=$1 pkg=$2 files=$3 extra_suite=${4:-}
    local parts=$dl/apt/parts f
    mkdir -p "$parts" "$dl/apt/lists/partial" "$dl/uris"
    rm -f "$parts/"*
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$f" >>"$parts/src.sources"
        if [[ -n $extra_suite ]]; then
            # The stanza of the release's main suite (not its security
            # archive), with the other suite in its place.
            awk -v s="$extra_suite" 'BEGIN { RS = ""; ORS = "\n\n" }
                /debian-archive-keyring/ && !/-security/ && !done {
                    sub(/Types:[^\n]*/, "Types: deb-src"); sub(/Suites:[^\n]*/, "Suites: " s); print; done = 1 }' \
                "$f" >>"$parts/src.sources"
        fi
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$parts/src.list"
        if [[ -n $extra_suite ]]; then
            awk -v s="$extra_suite" '$1 == "deb" && $3 !~ /-/ && !done { $1 = "deb-src"; $3 = s; print; done = 1 }' \
                /etc/apt/sources.list >>"$parts/src.list"
        fi
    fi
    # As root, apt fetches as its own unprivileged user (_apt): the package
    # lists and the downloads go through a folder of that user's, which the
    # lists are copied into and out of and the files are moved from.
    local work
    work=$(mktemp -d)
    # shellcheck disable=SC2064 # the folder is known now
    trap "rm -rf '$work'; trap - RETURN" RETURN
    mkdir -p "$work/lists/partial" "$work/files"
    cp -a "$dl/apt/lists/." "$work/lists/" 2>/dev/null || true
    rm -rf "$work/lists/partial/"*
    chmod 0755 "$work"
    if [[ $(id -u) == 0 ]] && getent passwd _apt >/dev/null; then
        chown -R _apt "$work/lists/partial" "$work/files"
    fi
    local apt=(-qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$parts"
               -o "Dir::State::Lists=$work/lists")
    # A source without source indexes only costs a warning: the package must
    # come from one that has them.
    apt-get "${apt[@]}" update || echo "debian-source: some package sources have no source index"
    find "$dl/apt/lists" -mindepth 1 -maxdepth 1 ! -name partial -exec rm -rf {} +
    find "$work/lists" -mindepth 1 -maxdepth 1 ! -name partial -exec cp -a {} "$dl/apt/lists/" \;
    # The addresses and checksums of the package's files, from the signed
    # index (printed for the files that are not in the current folder: an
    # empty one). Only the pinned files are fetched, each checked by apt
    # against the index and then against the pinned sum.
    local uris sum file uri
    uris=$(cd "$dl/uris" && apt-get "${apt[@]}" source --print-uris "$pkg")
    while read -r sum file; do
        [[ -f $dl/$file ]] && (cd "$dl" && echo "$sum  $file" | sha256sum --quiet -c - 2>/dev/null) && continue
        uri=$(awk -v f="$file" '$2 == f { gsub(/\x27/, "", $1); print $1 }' <<<"$uris")
        [[ -n $uri ]] || { echo "debian-source: $file is not in the index of $pkg" >&2; return 1; }
        rm -f "$dl/$file"
        /usr/lib/apt/apt-helper "${apt[@]}" download-file "$uri" "$work/files/$file" "SHA256:$sum" >/dev/null
        mv "$work/files/$file" "$dl/$file"
        chown "$(id -u):$(id -g)" "$dl/$file"
    done <<<"$files"
    (cd "$dl" && sed 's/ /  /' <<<"$files" | sha256sum --quiet -c -)
}
