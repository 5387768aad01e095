// The host's files: writing a file so that a failure leaves the old one whole,
// and the recovery copies kept while a book has unsaved changes. No GTK here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::host {

// Writes `data` to `path` through a temporary file in the same folder, flushed to
// the disk and renamed over `path` only once it is complete (a symbolic link is
// followed: the file it names is replaced). An existing file keeps its
// permissions. On failure the file at `path` is as it was, no temporary file is
// left, and `reason` says why ("No space left on device").
bool write_file_atomically(const std::string& path, std::string_view data, std::string& reason);

// Reads a whole regular file of at most `limit` bytes.
bool read_whole_file(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason);

// The seconds between recovery copies: the setting (KELVO_RECOVERY_SECONDS) when
// it is a number from 0.1 to a day, else 30.
double recovery_interval(const char* setting);

// Whether a page address is the host's own page: the start page's scheme and host.
bool is_own_page(const char* uri, const std::string& start_page);

// A recovery copy: the book's bytes in <folder>/<id>.xlsx and what the window knew
// of it in <id>.info: its name, whether it had a file, and the file's path.
struct RecoveryCopy {
    std::string id;
    std::string name;
    bool named = false;
    std::string path;
    // When the copy was written, in ms since 1970.
    std::int64_t saved_at_ms = 0;
};

// The recovery copies of one window, in a folder shared by all windows. A window
// holds a lock (flock on <id>.lock) on its own copy while it runs, so that a copy
// whose lock nobody holds was left by a window that ended without closing cleanly
// (a crash, a kill): the next window offers to restore it.
class RecoveryStore {
public:
    explicit RecoveryStore(std::string folder);
    ~RecoveryStore();
    RecoveryStore(const RecoveryStore&) = delete;
    RecoveryStore& operator=(const RecoveryStore&) = delete;

    // Finds the newest copy no running window holds and holds it until it is
    // restored or discarded (other windows then pass over it).
    std::optional<RecoveryCopy> claim_left_copy();
    // Reads the claimed copy and makes it this window's own (a restored book is
    // still unsaved): its bytes and what was known of it.
    bool restore_claimed(std::string& bytes, RecoveryCopy& copy, std::string& reason);
    // Removes the claimed copy.
    void discard_claimed();

    // Writes this window's copy (the same atomic way as a saved file).
    bool write(std::string_view bytes, const std::string& name, bool named, const std::string& path, std::string& reason);
    // Removes this window's copy: nothing unsaved is left.
    void clear();
    // Whether this window has a copy on disk.
    bool has_copy() const;

    const std::string& folder() const { return folder_; }
    std::string copy_path(const std::string& id) const;

private:
    bool hold_own_lock(std::string& reason);
    std::string file(const std::string& id, const char* extension) const;

    std::string folder_;
    std::string id_;
    int lock_fd_ = -1;
    std::optional<RecoveryCopy> claimed_;
    int claimed_fd_ = -1;
};

}  // namespace kelvo::host
