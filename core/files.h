// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Files that appear whole and durably, or not at all: each is written under a
// temporary name beside its target, private (mode 0600) until it gets its
// final mode, never through a link, and renamed into place once its data is
// on the disk; an interrupt or an error removes what was not renamed. Written
// once for every system over the steps of platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace talven_core {
namespace platform {

// The temporary files of one directory that are not yet in place, listed for
// the interrupt (SIGINT, SIGTERM, Ctrl-C) to remove; removed when it dies.
struct TempNameBlock;
class TempNames {
public:
    explicit TempNames(const Directory &dir);
    ~TempNames();
    TempNames(const TempNames &) = delete;
    TempNames &operator=(const TempNames &) = delete;

    // A new private file ".TARGET.XXXXXX" (TARGET cut so that the whole stays
    // a legal name), listed before it exists. Errors throw Failure naming
    // `option`.
    File create(const std::string &target, const std::string &option);
    // The target of the file created last.
    const char *last_target() const { return last_target_; }
    // Gives every listed file not yet renamed its mode; on an error `failed`
    // names the target of the file.
    Error set_modes(unsigned mode, const char *&failed);
    // Renames every listed file to its target (see platform::rename); on an
    // error `failed` names the target that could not be made.
    Error rename_all(bool replace, const char *&failed);
    // Removes the files not renamed and forgets them all.
    void clear();

private:
    char *room(size_t size);
    void draw_letters(char *out, size_t count);
    const Directory &dir_;
    // Random bytes for the names, read from the system a few dozen names at
    // a time (a name need not be secret, only unlikely to be taken: a name
    // that is is drawn again).
    uint8_t pool_[192];
    size_t pool_left_ = 0;
    int slot_ = -1; // in the interrupt's table, once something is listed
    TempNameBlock *first_ = nullptr, *last_ = nullptr;
    const char *last_target_ = nullptr;
};

// A name as messages show it: 'DIR/NAME', or 'NAME' in the working directory.
std::string shown(const Directory &dir, const std::string &name);

// A new file with a temporary name beside its target, written through fd().
// Until commit() it is removed when it dies or the process is interrupted.
class TempFile {
public:
    TempFile(const Directory &dir, const std::string &target_name, const std::string &option);
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return file_.fd(); }
    // Gives the file its name: sync its data, set `mode`, close it (a failed
    // close fails), rename it to the target (with `replace`, over an existing
    // file; without, only when nothing has that name), sync the directory.
    void commit(unsigned mode, bool replace);

private:
    const Directory &dir_;
    std::string target_, option_;
    TempNames names_;
    File file_; // closed before its name is removed
};

// Many new files of one directory made durable together, for the images of a
// batch: each is written to a temporary file of mode 0600 beside its target
// and closed at once (no descriptor per file stays open), and commit() makes
// them all durable and gives them their names and `mode` (the same for every
// file). Until then they are removed when the set dies or the process is
// interrupted.
class TempFiles {
public:
    TempFiles(const Directory &dir, const std::string &option, unsigned mode);
    TempFiles(const TempFiles &) = delete;
    TempFiles &operator=(const TempFiles &) = delete;

    // A new temporary file for `target_name`: its descriptor, to be written
    // (or written through write()) before close().
    int add(const std::string &target_name);
    // Writes all of `data` to the file just added; a failed write fails.
    void write(const void *data, size_t size);
    // Closes the file just added (a failed close fails; where a volume cannot
    // be synced at once, its data is synced first). It stays private and
    // unnamed until commit().
    void close();
    // Gives the files their mode, syncs their data (the volume at once where
    // the system can), renames every file to its target when nothing has that
    // name, then syncs the directory.
    void commit();
    size_t size() const { return count_; }
    // commit() renames over files of the same names (never through a link).
    void set_replace(bool replace) { replace_ = replace; }

private:
    const Directory &dir_;
    std::string option_;
    TempNames names_;
    File current_; // the file just added, until close()
    size_t count_ = 0;
    unsigned mode_;
    bool replace_ = false;
};

} // namespace platform
} // namespace talven_core
