/*
 * Stores files by write-temporary-then-rename and builds crash recovery on top of it. A store
 * picks a random id, takes a flock on that id's lock file before it first puts a copy on disk, and
 * keeps the descriptor until it is destroyed. At start-up another window can claim a copy whose
 * lock is free, then either rename it to its own id or delete it. The kernel drops a flock when
 * its process ends, so a crash frees the copy without any cleanup code running.
 */
#include "files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

namespace kelvo::host {
namespace {

std::string error_text(int code) {
    return g_strerror(code);
}

// Flushes a folder's entries (a rename in it) to the disk; best effort.
void sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Loops because write may take less than it was given: of 10 bytes, a first call storing 4 leaves
// done at 4 and the next call sends the other 6. An interrupted call is retried. Empty data
// succeeds without a call.
bool write_all(int fd, std::string_view data, int& code) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        // Zero bytes without an error would repeat forever, so it is turned into an I/O error.
        if (n == 0) {
            code = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string info_text(const std::string& name, bool named, const std::string& path) {
    GKeyFile* keys = g_key_file_new();
    g_key_file_set_string(keys, "Recovery", "Name", name.c_str());
    g_key_file_set_boolean(keys, "Recovery", "Named", named);
    g_key_file_set_string(keys, "Recovery", "Path", path.c_str());
    gsize length = 0;
    gchar* text = g_key_file_to_data(keys, &length, nullptr);
    std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
    g_free(text);
    g_key_file_free(keys);
    return out;
}

// Fills in what the file holds and leaves the rest of copy alone: a missing file, or a missing or
// empty name, keeps the caller's default. A missing Named key reads as false.
void read_info(const std::string& file, RecoveryCopy& copy) {
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* name = g_key_file_get_string(keys, "Recovery", "Name", nullptr);
        gchar* path = g_key_file_get_string(keys, "Recovery", "Path", nullptr);
        if (name != nullptr && *name != '\0') copy.name = name;
        if (path != nullptr) copy.path = path;
        copy.named = g_key_file_get_boolean(keys, "Recovery", "Named", nullptr);
        g_free(name);
        g_free(path);
    }
    g_key_file_free(keys);
}

}  // namespace

bool write_file_atomically(const std::string& path, std::string_view data, std::string& reason) {
    std::string target = path;
    // realpath gives null for a path that does not exist yet; the path is then used as it stands.
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    gchar* dir = g_path_get_dirname(target.c_str());
    gchar* base = g_path_get_basename(target.c_str());
    const std::string folder = dir;
    // The temporary file sits beside the target because rename cannot cross file systems. The
    // leading dot also makes claim_left_copy pass over it.
    std::string temp = folder + "/." + base + ".XXXXXX";
    g_free(dir);
    g_free(base);

    GStatBuf old;
    const bool existed = g_stat(target.c_str(), &old) == 0;
    // A rename would replace a device or pipe with an ordinary file, so these are refused before
    // anything is created.
    if (existed && !S_ISREG(old.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = error_text(errno);
        return false;
    }
    int code = 0;
    bool ok = true;
    // The temporary file is a new inode, so the old mode has to be copied over. A new file keeps
    // 0666 less the umask.
    if (existed) fchmod(fd, old.st_mode & 07777);
    if (!write_all(fd, data, code)) {
        // The data must reach the disk before the rename does, or a power cut could leave the new
        // name on incomplete content.
        ok = false;
    } else if (fsync(fd) != 0) {
        code = errno;
        ok = false;
    }
    // close can report a late write error. It counts only if nothing failed earlier, so the reason
    // stays that of the first failure.
    if (close(fd) != 0 && ok) {
        code = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        code = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        reason = error_text(code);
        return false;
    }
    sync_folder(folder);
    return true;
}

bool read_whole_file(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason) {
    GStatBuf st;
    if (g_stat(path.c_str(), &st) != 0) {
        reason = error_text(errno);
        return false;
    }
    // Checked before the read, since opening a pipe could block and a device may have no end.
    if (!S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > limit) {
        reason = "it is too large";
        return false;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        reason = error != nullptr ? error->message : "it could not be read";
        if (error != nullptr) g_error_free(error);
        return false;
    }
    bytes.assign(contents, length);
    g_free(contents);
    return true;
}

double recovery_interval(const char* setting) {
    constexpr double kDefault = 30;
    if (setting == nullptr || *setting == '\0') return kDefault;
    gchar* end = nullptr;
    const double seconds = g_ascii_strtod(setting, &end);
    // The whole text must be a number in range: "45" gives 45, while "45s" stops at the s and
    // "0.05" is too small, so both give 30. The negated test also sends NaN to the default, as its
    // comparisons are false.
    if (end == setting || *end != '\0' || !(seconds >= 0.1 && seconds <= 86400)) return kDefault;
    return seconds;
}

bool is_own_page(const char* uri, const std::string& start_page) {
    if (uri == nullptr) return false;
    GUri* page = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    GUri* own = g_uri_parse(start_page.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool same = false;
    if (page != nullptr && own != nullptr) {
        const char* host = g_uri_get_host(page);
        const char* own_host = g_uri_get_host(own);
        same = g_ascii_strcasecmp(g_uri_get_scheme(page), g_uri_get_scheme(own)) == 0 && host != nullptr && own_host != nullptr &&
               g_ascii_strcasecmp(host, own_host) == 0 && g_uri_get_userinfo(page) == nullptr && g_uri_get_port(page) == -1;
    }
    if (page != nullptr) g_uri_unref(page);
    if (own != nullptr) g_uri_unref(own);
    return same;
}

// The random id keeps windows that share the folder apart. Nothing is created on disk yet;
// hold_own_lock does that on first need.
RecoveryStore::RecoveryStore(std::string folder) : folder_(std::move(folder)) {
    gchar* id = g_uuid_string_random();
    id_ = id;
    g_free(id);
}

RecoveryStore::~RecoveryStore() {
    // Closing the descriptor frees the claim but leaves its files, so another window can claim the
    // copy later.
    if (claimed_fd_ >= 0) close(claimed_fd_);
    if (lock_fd_ >= 0) {
        // A lock without a copy guards nothing: it goes with the window.
        if (!has_copy()) unlink(file(id_, ".lock").c_str());
        close(lock_fd_);
    }
}

std::string RecoveryStore::file(const std::string& id, const char* extension) const {
    return folder_ + "/" + id + extension;
}

std::string RecoveryStore::copy_path(const std::string& id) const {
    return file(id, ".xlsx");
}

bool RecoveryStore::has_copy() const {
    return g_file_test(copy_path(id_).c_str(), G_FILE_TEST_IS_REGULAR);
}

// Safe to repeat: once the lock is held it returns at once. Both write and restore_claimed call it
// before a copy appears under this window's id, so other windows do not take that copy for an
// abandoned one.
bool RecoveryStore::hold_own_lock(std::string& reason) {
    if (lock_fd_ >= 0) return true;
    if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) {
        reason = error_text(errno);
        return false;
    }
    const int fd = open(file(id_, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = error_text(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = error_text(errno);
        close(fd);
        return false;
    }
    lock_fd_ = fd;
    return true;
}

// Keeps at most one candidate lock while scanning. With copies saved at 5000, 9000 and 7000, the
// second replaces the first and closes its descriptor, and the third is closed at once. If nothing
// is found, an earlier claim stays in place.
std::optional<RecoveryCopy> RecoveryStore::claim_left_copy() {
    GDir* dir = g_dir_open(folder_.c_str(), 0, nullptr);
    if (dir == nullptr) return std::nullopt;
    std::optional<RecoveryCopy> best;
    int best_fd = -1;
    while (const char* entry = g_dir_read_name(dir)) {
        const std::string name = entry;
        if (name.starts_with(".") || !name.ends_with(".xlsx")) continue;
        const std::string id = name.substr(0, name.size() - 5);
        if (id == id_ || (claimed_ && claimed_->id == id)) continue;
        GStatBuf st;
        if (g_stat(copy_path(id).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = open(file(id, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);  // a running window's copy
            continue;
        }
        // Whole seconds turned into milliseconds, so copies from the same second tie and the first
        // one listed wins.
        const std::int64_t saved = static_cast<std::int64_t>(st.st_mtime) * 1000;
        if (best && best->saved_at_ms >= saved) {
            close(fd);
            continue;
        }
        if (best_fd >= 0) close(best_fd);
        best_fd = fd;
        best = RecoveryCopy{id, "Book1", false, "", saved};
    }
    g_dir_close(dir);
    if (!best) return std::nullopt;
    read_info(file(best->id, ".info"), *best);
    if (claimed_fd_ >= 0) close(claimed_fd_);
    claimed_ = best;
    claimed_fd_ = best_fd;
    return best;
}

// Until the copy is renamed, a failure leaves the claim in place and the call can be repeated,
// though bytes may already be filled.
bool RecoveryStore::restore_claimed(std::string& bytes, RecoveryCopy& copy, std::string& reason) {
    if (!claimed_) {
        reason = "there is no recovery copy to restore";
        return false;
    }
    if (!read_whole_file(copy_path(claimed_->id), SIZE_MAX, bytes, reason)) return false;
    if (!hold_own_lock(reason)) return false;
    // Our own lock is already held, so the copy is guarded under its new id from the moment it
    // appears there. A copy this window already had is replaced.
    if (rename(copy_path(claimed_->id).c_str(), copy_path(id_).c_str()) != 0) {
        reason = error_text(errno);
        return false;
    }
    rename(file(claimed_->id, ".info").c_str(), file(id_, ".info").c_str());
    unlink(file(claimed_->id, ".lock").c_str());
    close(claimed_fd_);
    claimed_fd_ = -1;
    // The id handed back is still the old one, whose copy has just moved to this window's id.
    copy = *claimed_;
    claimed_.reset();
    return true;
}

// The copy goes first, while its lock is still held, so no other window can claim it halfway
// through.
void RecoveryStore::discard_claimed() {
    if (!claimed_) return;
    unlink(copy_path(claimed_->id).c_str());
    unlink(file(claimed_->id, ".info").c_str());
    unlink(file(claimed_->id, ".lock").c_str());
    close(claimed_fd_);
    claimed_fd_ = -1;
    claimed_.reset();
}

bool RecoveryStore::write(std::string_view bytes, const std::string& name, bool named, const std::string& path, std::string& reason) {
    if (!hold_own_lock(reason)) return false;
    // Two separate atomic writes, book first: if the second fails, the result is false although
    // the new bytes are already stored.
    return write_file_atomically(copy_path(id_), bytes, reason) &&
           write_file_atomically(file(id_, ".info"), info_text(name, named, path), reason);
}

// The lock stays held for later writes; the destructor removes its file. Files that do not exist
// are ignored.
void RecoveryStore::clear() {
    unlink(copy_path(id_).c_str());
    unlink(file(id_, ".info").c_str());
}

}  // namespace kelvo::host
