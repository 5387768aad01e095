// The host's files: writes through a temporary file that leave the old file
// whole when they fail, the recovery copies of windows that ended without
// closing, the recovery interval setting and the page origin check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "files.h"

using namespace kelvo::host;
namespace fs = std::filesystem;

namespace {

// Reads raw bytes up to the end, so NULs and line ends survive. A file that cannot be opened gives
// an empty string, not an error; comparisons with non-empty text still catch that.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates whatever was there and writes in place. The stream closes on return, so the next
// reader sees the whole text. Failures are not reported.
void put_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Sorted because a directory is listed in no fixed order. Every entry of the folder counts, hidden
// ones too, so a stray temporary or lock file makes an exact comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh folder for one test, removed afterwards.
class Folder : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, which is why the name is a writable array and not a
    // pointer to a literal. When the assertion fails here, gtest skips the test body.
    void SetUp() override {
        char name[] = "/tmp/kelvo-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Binary data with every byte value, NULs among them.
std::string binary(std::size_t size) {
    std::string out(size, '\0');
    // 7 is odd, so i * 7 runs through all 256 values in every block of 256 bytes. The i / 256 term
    // shifts each block by one: byte 0 is 0 and byte 256 is 1792 + 1, which masks to 1. Blocks
    // that were swapped or repeated therefore show up in a comparison.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return out;
}

}  // namespace

using AtomicWrite = Folder;

TEST_F(AtomicWrite, WritesANewFileAndReplacesAnOldOneKeepingItsPermissions) {
    const fs::path file = dir / "book.xlsx";
    std::string reason;
    const std::string first = binary(100000);
    ASSERT_TRUE(write_file_atomically(file.string(), first, reason)) << reason;
    EXPECT_EQ(read_file(file), first);
    // A mode of 0640 set on purpose, so that the check after the second write shows the mode was
    // carried over from the old file and is not just the one a new file gets.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Six bytes replace 100000, so any tail left from the longer content would show in the
    // comparison.
    ASSERT_TRUE(write_file_atomically(file.string(), "second", reason)) << reason;
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"book.xlsx"}) << "no temporary file is left";
}

TEST_F(AtomicWrite, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
    put_file(dir / "real.xlsx", "old");
    fs::create_symlink(dir / "real.xlsx", dir / "link.xlsx");
    std::string reason;
    ASSERT_TRUE(write_file_atomically((dir / "link.xlsx").string(), "new", reason)) << reason;
    // is_symlink looks at the link itself. Renaming a new file onto the link's own path would turn
    // it into a regular file and leave real.xlsx with the old text; both checks together rule that
    // out.
    EXPECT_TRUE(fs::is_symlink(dir / "link.xlsx"));
    EXPECT_EQ(read_file(dir / "real.xlsx"), "new");
}

TEST_F(AtomicWrite, AFolderThatCannotBeWrittenChangesNothing) {
    // A path through a regular file fails for any user, root included.
    put_file(dir / "plain", "not a folder");
    std::string reason;
    EXPECT_FALSE(write_file_atomically((dir / "plain" / "book.xlsx").string(), "data", reason));
    // The expected reasons are the system's texts for ENOTDIR here and ENOENT below, so the cause
    // of the failure must reach the caller unchanged.
    EXPECT_EQ(reason, "Not a directory");
    EXPECT_FALSE(write_file_atomically((dir / "missing" / "book.xlsx").string(), "data", reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"plain"});
    EXPECT_EQ(read_file(dir / "plain"), "not a folder");
}

TEST_F(AtomicWrite, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    // The file size limit makes the write fail part way through, as a full disk does.
    const fs::path file = dir / "book.xlsx";
    // The old content, 3000 bytes, has to fit under the 4096 byte limit set below, and the new
    // content, 65536 bytes, has to exceed it.
    const std::string old = binary(3000);
    put_file(file, old);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the limit
    // returns EFBIG instead, which is the error this test needs.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string reason;
    // The limit holds for the whole process, so the result is only stored here and judged after
    // the limit and the signal handler are restored. An assertion that returned early would leave
    // both changed for the tests that follow.
    const bool written = write_file_atomically(file.string(), binary(64 * 1024), reason);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(reason, "File too large");
    EXPECT_EQ(read_file(file), old);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"book.xlsx"}) << "the temporary file is removed";
}

TEST_F(AtomicWrite, ADirectoryInThePlaceOfTheFileIsNotReplaced) {
    fs::create_directory(dir / "book.xlsx");
    std::string reason;
    EXPECT_FALSE(write_file_atomically((dir / "book.xlsx").string(), "data", reason));
    EXPECT_EQ(reason, "it is not a regular file");
    EXPECT_TRUE(fs::is_directory(dir / "book.xlsx"));
}

TEST(RecoveryInterval, ReadsThePositiveSecondsOrKeepsThirty) {
    const struct {
        const char* setting;
        double seconds;
    } cases[] = {
        {nullptr, 30}, {"", 30}, {"1", 1}, {"0.5", 0.5}, {"120", 120}, {"0", 30}, {"-4", 30}, {"abc", 30}, {"5s", 30}, {"1e9", 30},
    };
    for (const auto& c : cases) EXPECT_EQ(recovery_interval(c.setting), c.seconds) << (c.setting ? c.setting : "(unset)");
}

// Path, query and fragment may differ, but scheme and authority must match as a whole. A prefix
// comparison would accept app.example; in app@evil the host is evil and app only the user part;
// app:81 differs by its port alone.
TEST(OwnPage, OnlyTheStartPagesSchemeAndHost) {
    const std::string start = "kelvo://app/index.html";
    const struct {
        const char* uri;
        bool own;
    } cases[] = {
        {"kelvo://app/index.html", true},
        {"kelvo://app/", true},
        {"kelvo://app/other?x#y", true},
        {"kelvo://other/index.html", false},
        {"kelvo://app.example/index.html", false},
        {"kelvo://app@evil/index.html", false},
        {"kelvo://app:81/index.html", false},
        {"http://app/index.html", false},
        {"file:///app/index.html", false},
        {"about:blank", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri, start), c.own) << (c.uri ? c.uri : "(none)");
}

using Recovery = Folder;

TEST_F(Recovery, ACopyLeftByAWindowThatEndedIsOfferedRestoredAndBecomesTheNewWindowsOwn) {
    const std::string folder = (dir / "recovery").string();
    const std::string bytes = binary(5000);
    // Held by pointer so that this window can be ended in the middle of the test while the other
    // stores live on.
    auto first = std::make_unique<RecoveryStore>(folder);
    std::string reason;
    ASSERT_TRUE(first->write(bytes, "report.xlsx", true, "/home/someone/report.xlsx", reason)) << reason;
    EXPECT_TRUE(first->has_copy());

    // While the first window runs, another passes over its copy.
    RecoveryStore running(folder);
    // All the stores live in one process, so the lock must keep two stores apart here as well, not
    // only two processes.
    EXPECT_FALSE(running.claim_left_copy().has_value());

    // The first window ends without closing cleanly (its lock goes with it, the copy stays).
    first.reset();
    RecoveryStore next(folder);
    const auto offered = next.claim_left_copy();
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->name, "report.xlsx");
    EXPECT_TRUE(offered->named);
    EXPECT_EQ(offered->path, "/home/someone/report.xlsx");
    EXPECT_GT(offered->saved_at_ms, 0);
    // Claimed by one window, the copy is not offered by another.
    EXPECT_FALSE(running.claim_left_copy().has_value());

    std::string restored;
    RecoveryCopy copy;
    // Works on the copy claimed above by the same store, so claim_left_copy must have succeeded
    // first. The bytes and the record come back through the two output arguments.
    ASSERT_TRUE(next.restore_claimed(restored, copy, reason)) << reason;
    EXPECT_EQ(restored, bytes);
    EXPECT_EQ(copy.path, "/home/someone/report.xlsx");
    EXPECT_TRUE(next.has_copy()) << "the restored work is still unsaved: the new window keeps its copy";
    EXPECT_FALSE(running.claim_left_copy().has_value());
    next.clear();
    EXPECT_FALSE(next.has_copy());
}

TEST_F(Recovery, DiscardRemovesTheLeftCopyAndAClearedOneIsNotOffered) {
    const std::string folder = (dir / "recovery").string();
    std::string reason;
    {
        // This store goes out of scope without clear(), which stands for a window that ended
        // without closing, so its copy stays behind.
        RecoveryStore left(folder);
        ASSERT_TRUE(left.write("abc", "Book1", false, "", reason)) << reason;
    }
    {
        RecoveryStore cleared(folder);
        ASSERT_TRUE(cleared.write("def", "Book1", false, "", reason)) << reason;
        // clear() before the end of the scope is the clean close. Both copies bear the name Book1,
        // so the name alone cannot tell which was offered; the empty folder after a single discard
        // shows that this one left nothing.
        cleared.clear();
    }
    RecoveryStore next(folder);
    const auto offered = next.claim_left_copy();
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->name, "Book1");
    EXPECT_FALSE(offered->named);
    next.discard_claimed();
    // Checked while next is still alive, so a store that has written no copy of its own must not
    // keep a file in the folder either.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << "no copy, information or lock is left";
    RecoveryStore after(folder);
    EXPECT_FALSE(after.claim_left_copy().has_value());
}
