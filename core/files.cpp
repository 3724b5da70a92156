// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "errors.h"

namespace talven_core {
namespace platform {

// The names of a TempNames list, in blocks that never move: records
// "STATE TEMP\0TARGET\0", STATE kPending until the file is renamed into place.
// The interrupt reads a block up to `used`, which grows only once a record is
// written.
struct TempNameBlock {
    std::atomic<TempNameBlock *> next{nullptr};
    std::atomic<size_t> used{0};
    size_t capacity = 0;
    std::unique_ptr<char[]> bytes;
};

namespace {

constexpr char kPending = '+', kRenamed = '-';

// The lists the interrupt reads: a slot is filled before its directory marks
// it used, and marked unused before its blocks are freed.
constexpr int kSlots = 8;
struct Slot {
    std::atomic<const Directory *> dir{nullptr};
    std::atomic<TempNameBlock *> first{nullptr};
};
Slot g_slots[kSlots];

// Calls `f(temp, target, state)` for each record of the blocks from `first`.
template <typename F> void each_record(TempNameBlock *first, F f)
{
    for (TempNameBlock *b = first; b != nullptr; b = b->next.load()) {
        const size_t used = b->used.load();
        for (size_t at = 0; at < used;) {
            char *state = b->bytes.get() + at;
            char *temp = state + 1;
            const size_t temp_size = std::strlen(temp);
            char *target = temp + temp_size + 1;
            at += 1 + temp_size + 1 + std::strlen(target) + 1;
            f(temp, target, *state);
        }
    }
}

// What an interrupt does first: only what a signal handler may.
void remove_listed()
{
    for (Slot &s : g_slots)
        if (const Directory *dir = s.dir.load())
            each_record(s.first.load(), [dir](const char *temp, const char *, char &state) {
                if (state == kPending)
                    remove(*dir, temp);
            });
}

struct Held {
    Held() { hold_interrupts(); }
    ~Held() { release_interrupts(); }
};

} // namespace

std::string shown(const Directory &dir, const std::string &name)
{
    std::string text(1, '\'');
    text.append(join(dir.path(), name)).push_back('\'');
    return text;
}

TempNames::TempNames(const Directory &dir) : dir_(dir) {}

TempNames::~TempNames() { clear(); }

char *TempNames::room(size_t size)
{
    if (last_ != nullptr && last_->capacity - last_->used.load() >= size)
        return last_->bytes.get() + last_->used.load();
    // A first block for a name or two, later ones for many.
    auto block = std::make_unique<TempNameBlock>();
    block->capacity = std::max<size_t>(size, first_ == nullptr ? 1024 : 64 * 1024);
    block->bytes = std::make_unique<char[]>(block->capacity);
    TempNameBlock *b = block.release();
    Held held;
    if (first_ == nullptr) {
        for (int i = 0; i < kSlots && slot_ < 0; ++i)
            if (g_slots[i].dir.load() == nullptr) {
                g_slots[i].first.store(b);
                g_slots[i].dir.store(&dir_);
                slot_ = i;
            }
        set_interrupt_cleanup(remove_listed);
        first_ = b;
    } else {
        last_->next.store(b);
    }
    last_ = b;
    return b->bytes.get();
}

void TempNames::draw_letters(char *out, size_t count)
{
    if (pool_left_ < count) {
        random_bytes(pool_, sizeof pool_);
        pool_left_ = sizeof pool_;
    }
    pool_left_ -= count;
    letters_of(pool_ + pool_left_, out, count);
}

File TempNames::create(const std::string &target, const std::string &option)
{
    // ".TARGET.XXXXXX", TARGET cut (between characters) so that the whole
    // stays a legal name.
    size_t keep = std::min(target.size(), longest_name() - 8);
    while (keep > 0 && keep < target.size() && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80)
        --keep;
    const size_t temp_size = 1 + keep + 1 + 6;
    const size_t size = 1 + temp_size + 1 + target.size() + 1;
    char *record = room(size);
    record[0] = kPending;
    char *temp = record + 1;
    temp[0] = '.';
    std::memcpy(temp + 1, target.data(), keep);
    temp[keep + 1] = '.';
    temp[temp_size] = '\0';
    std::memcpy(temp + temp_size + 1, target.c_str(), target.size() + 1);
    const size_t at = static_cast<size_t>(record - last_->bytes.get());
    Error error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        draw_letters(temp + keep + 2, 6);
        // Listed before it exists, so that an interrupt between the two
        // cannot leave it behind.
        {
            Held held;
            last_->used.store(at + size);
        }
        File file;
        try {
            file = create_private(dir_, temp, error);
        } catch (...) {
            Held held;
            last_->used.store(at);
            throw;
        }
        if (file) {
            last_target_ = temp + temp_size + 1;
            return file;
        }
        {
            Held held;
            last_->used.store(at);
        }
        if (!error.exists())
            break;
    }
    throw Failure{option + ": cannot create a file in '" + dir_.path() + "': " + error.text()};
}

Error TempNames::set_modes(unsigned mode, const char *&failed)
{
    Error error;
    each_record(first_, [&](const char *temp, const char *target, char &state) {
        if (error || state != kPending)
            return;
        error = set_mode(dir_, temp, mode);
        if (error)
            failed = target;
    });
    return error;
}

Error TempNames::rename_all(bool replace, const char *&failed)
{
    Error error;
    each_record(first_, [&](const char *temp, const char *target, char &state) {
        if (error || state != kPending)
            return;
        Held held;
        error = rename(dir_, temp, target, replace);
        if (error)
            failed = target;
        else
            state = kRenamed;
    });
    return error;
}

void TempNames::clear()
{
    if (first_ == nullptr)
        return;
    if (slot_ >= 0) {
        Held held;
        g_slots[slot_].dir.store(nullptr);
        g_slots[slot_].first.store(nullptr);
        slot_ = -1;
    }
    each_record(first_, [this](const char *temp, const char *, char &state) {
        if (state == kPending)
            remove(dir_, temp);
    });
    for (TempNameBlock *b = first_; b != nullptr;) {
        TempNameBlock *next = b->next.load();
        delete b;
        b = next;
    }
    first_ = last_ = nullptr;
    last_target_ = nullptr;
}

// ---- one file ------------------------------------------------------------------

TempFile::TempFile(const Directory &dir, const std::string &target_name, const std::string &option)
    : dir_(dir), target_(target_name), option_(option), names_(dir), file_(names_.create(target_name, option))
{
}

void TempFile::commit(unsigned mode, bool replace)
{
    auto fail = [&](const std::string &what, Error error) {
        throw Failure{option_ + ": cannot " + what + " " + shown(dir_, target_) + ": " + error.text()};
    };
    if (const Error e = sync(file_))
        fail("write", e);
    if (const Error e = set_mode(file_, mode))
        fail("write", e);
    if (const Error e = file_.close())
        fail("write", e);
    const char *failed = nullptr;
    if (const Error e = names_.rename_all(replace, failed))
        fail("create", e);
    names_.clear();
    if (const Error e = sync_names(dir_))
        fail("create", e);
}

// ---- many files ------------------------------------------------------------------

TempFiles::TempFiles(const Directory &dir, const std::string &option, unsigned mode)
    : dir_(dir), option_(option), names_(dir), mode_(mode)
{
}

int TempFiles::add(const std::string &target_name)
{
    if (target_name.size() > longest_name())
        throw Failure{option_ + ": cannot create " + shown(dir_, target_name) + ": " + std::strerror(ENAMETOOLONG)};
    current_ = names_.create(target_name, option_);
    ++count_;
    return current_.fd();
}

void TempFiles::write(const void *data, size_t size)
{
    if (!write_all(current_.fd(), data, size))
        throw Failure{option_ + ": cannot write " + shown(dir_, names_.last_target()) + ": " +
                      std::strerror(errno)};
}

void TempFiles::close()
{
    File file = std::move(current_);
    Error error;
    // Where a volume cannot be synced at once, each file is synced here and
    // only the renames wait for commit().
    if (!kSyncsVolume)
        error = sync(file);
    if (!error)
        error = file.close();
    if (error)
        throw Failure{option_ + ": cannot write " + shown(dir_, names_.last_target()) + ": " + error.text()};
}

void TempFiles::commit()
{
    if (count_ == 0)
        return;
    const char *failed = nullptr;
    // Given only now: until then only its owner reads a file.
    if (mode_ != 0600)
        if (const Error e = names_.set_modes(mode_, failed))
            throw Failure{option_ + ": cannot write " + shown(dir_, failed) + ": " + e.text()};
    // One sync of the file system for every file, where a sync each cost
    // milliseconds per file.
    if (kSyncsVolume)
        if (const Error e = sync_volume(dir_))
            throw Failure{option_ + ": cannot write the files in '" + dir_.path() + "': " + e.text()};
    if (const Error e = names_.rename_all(replace_, failed))
        throw Failure{option_ + ": cannot create " + shown(dir_, failed) + ": " + e.text()};
    if (const Error e = sync_names(dir_))
        throw Failure{option_ + ": cannot create the files in '" + dir_.path() + "': " + e.text()};
    names_.clear();
    count_ = 0;
}

} // namespace platform
} // namespace talven_core
