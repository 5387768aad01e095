// kelvo-calc: the engine without a window. Opens a spreadsheet file exactly as the
// window does and prints every sheet's displayed values as tab-separated lines, or
// with --check compares each recalculated formula value with the value the file
// stored (cells that read the clock or random draws are counted apart), or with
// --time reports how long each phase of opening took.
//
//   kelvo-calc [--check] [--time] [--memory] [--set REF=TEXT]... [--save OUT] FILE
// (--memory reports the heap in use once the file is open). Values and --check lines
// write tabs, line breaks and backslashes inside texts as \t, \n, \r and \\.
// --set enters TEXT into the cell REF (Sheet1!B2, 'My sheet'!B2, or B2 on the first
// sheet) as the window would, before anything else; --save writes the book to OUT
// afterwards, as a spreadsheet package, or the first sheet's displayed values as CSV
// when OUT ends in .csv, and then prints nothing. FILE may be a .csv or .tsv file.
// --round-trip saves the file, opens what was saved and prints where the two books
// differ (with --save, the saved package is also written to OUT).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "binding/book.h"
#include "binding/check.h"
#include "engine/base/addr.h"
#include "io-xlsx/read_package.h"
#include "io-xlsx/write_package.h"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(static_cast<std::size_t>(size));
        ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

void print_values(const kelvo::Book& book) {
    std::string line;
    for (std::uint32_t s = 0; s < book.sheetCount(); ++s) {
        std::printf("# %s\n", book.sheetName(s).c_str());
        const auto [rows, cols] = book.extent(s);
        if (rows == 0 || cols == 0) continue;
        // Blocks of rows of about a million positions each, one rangeDisplay per block.
        const std::uint32_t block = std::max<std::uint32_t>(1, 1000000 / cols);
        for (std::uint32_t r1 = 0; r1 < rows; r1 += block) {
            const std::uint32_t r2 = std::min(rows - 1, r1 + block - 1);
            const std::vector<std::string> texts = book.rangeDisplay(s, r1, 0, r2, cols - 1);
            line.clear();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i % cols != 0) line.push_back('\t');
                kelvo::append_field(line, texts[i]);
                if (i % cols == cols - 1) line.push_back('\n');
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
}

bool ends_with_folded(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = s[s.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
}

// Writes the bytes to a file beside the target and renames it over the target, so
// that a failed write leaves the old file as it was.
bool write_file(const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".kelvo-tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    std::remove(temp.c_str());
    return false;
}

// Enters one --set REF=TEXT; a message when it cannot.
std::optional<std::string> apply_set(kelvo::Book& book, std::string_view arg) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return "--set wants REF=TEXT, not " + std::string(arg);
    std::string_view ref = arg.substr(0, eq);
    const std::string_view text = arg.substr(eq + 1);
    std::uint32_t sheet = 0;
    if (const std::size_t bang = ref.rfind('!'); bang != std::string_view::npos) {
        std::string name(ref.substr(0, bang));
        if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < name.size(); ++i) {
                unquoted.push_back(name[i]);
                if (name[i] == '\'' && i + 2 < name.size() && name[i + 1] == '\'') ++i;
            }
            name = unquoted;
        }
        bool found = false;
        for (std::uint32_t s = 0; s < book.sheetCount() && !found; ++s) {
            if (book.sheetName(s) == name) {
                sheet = s;
                found = true;
            }
        }
        if (!found) return "--set: the book has no sheet named " + name;
        ref = ref.substr(bang + 1);
    }
    const auto cell = kelvo::parse_cell_ref(ref);
    if (!cell) return "--set: " + std::string(ref) + " is not a cell reference";
    auto done = book.setInput(sheet, cell->row, cell->col, text);
    if (!done) return "--set " + std::string(arg.substr(0, eq)) + ": " + done.error();
    return std::nullopt;
}

}  // namespace

// Opening a large file touches a few hundred megabytes of fresh memory; in a virtual
// machine each 4 KiB page fault costs microseconds, which was most of the time of
// opening a 44 MB sheet. The C library backs its heap with transparent huge pages,
// and keeps freed memory for reuse, only when told so before the process starts:
// the program runs itself again once with that setting.
void restart_with_huge_pages(char** argv) {
    constexpr const char* kTunables =
        "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295";
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current != nullptr && std::strstr(current, "glibc.malloc.hugetlb") != nullptr) return;
    std::string value = kTunables;
    if (current != nullptr && *current != '\0') value = std::string(current) + ":" + value;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not restarted: carry on as we are.
}

int main(int argc, char** argv) {
#ifdef __linux__
    restart_with_huge_pages(argv);
#endif
    bool check = false, timing = false, memory = false;
    std::string path, save_path;
    std::vector<std::string_view> sets;
    constexpr const char* kUsage =
        "usage: kelvo-calc [--check] [--time] [--memory] [--round-trip] [--set REF=TEXT]... [--save OUT] FILE\n";
    bool round_trip = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "--set" || a == "--save") && i + 1 < argc) {
            if (a == "--set") {
                sets.push_back(argv[++i]);
            } else {
                save_path = argv[++i];
            }
        } else if (a == "--check") {
            check = true;
        } else if (a == "--round-trip") {
            round_trip = true;
        } else if (a == "--time") {
            timing = true;
        } else if (a == "--memory") {
            memory = true;
        } else if (path.empty() && !a.starts_with("--")) {
            path = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string name = base_name(path);
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "Could not open %s: the file cannot be read\n", name.c_str());
        return 1;
    }

    if (round_trip) {
        std::vector<std::uint8_t> saved;
        auto report = kelvo::check_round_trip(bytes, save_path.empty() ? nullptr : &saved);
        if (!report) {
            std::fprintf(stderr, "Could not open %s: %s\n", name.c_str(), report.error().c_str());
            return 1;
        }
        std::fwrite(report->data(), 1, report->size(), stdout);
        if (!save_path.empty() &&
            !write_file(save_path, std::string_view(reinterpret_cast<const char*>(saved.data()), saved.size()))) {
            std::fprintf(stderr, "Could not save %s: the file cannot be written\n", base_name(save_path).c_str());
            return 1;
        }
        return 0;
    }

    kelvo::xlsx::ImportTimes times;
    kelvo::StoredValues stored;
    std::unique_ptr<kelvo::Book> book;
    double recalc = 0;
    if (ends_with_folded(path, ".csv") || ends_with_folded(path, ".tsv")) {
        auto opened = kelvo::Book::openCsv(bytes, ends_with_folded(path, ".tsv") ? std::optional<char>('\t')
                                                                                  : std::nullopt);
        if (!opened) {
            std::fprintf(stderr, "Could not open %s: %s\n", name.c_str(), opened.error().c_str());
            return 1;
        }
        book = std::move(*opened);
    } else {
        auto model = kelvo::xlsx::read_package(bytes, &times);
        if (!model) {
            std::fprintf(stderr, "Could not open %s: %s\n", name.c_str(), model.error().c_str());
            return 1;
        }
        // A save writes over the package: it keeps the file's bytes; otherwise they are
        // not needed once its parts are read.
        double mark = seconds_now();
        kelvo::xlsx::OpenedPackage opened;
        if (save_path.empty()) {
            std::vector<std::uint8_t>().swap(bytes);
            opened.workbook = kelvo::xlsx::build_workbook(std::move(*model));
        } else {
            opened = kelvo::xlsx::build_workbook_for_saving(std::move(*model), bytes);
            std::vector<std::uint8_t>().swap(bytes);
        }
        kelvo::Workbook& wb = opened.workbook;
        times.build = seconds_now() - mark;
        if (check) stored = kelvo::collect_stored_values(wb);
        mark = seconds_now();
        book = kelvo::Book::fromImport(std::move(wb), std::move(opened.source));
        recalc = seconds_now() - mark;
    }
    for (std::string_view set : sets) {
        if (auto failed = apply_set(*book, set)) {
            std::fprintf(stderr, "kelvo-calc: %s\n", failed->c_str());
            return 1;
        }
    }
    if (!save_path.empty()) {
        const double mark = seconds_now();
        bool ok;
        std::string reason = "the file cannot be written";
        if (ends_with_folded(save_path, ".csv")) {
            ok = write_file(save_path, book->saveCsv(0));
        } else {
            auto saved = book->saveXlsx();
            ok = saved && write_file(save_path, std::string_view(reinterpret_cast<const char*>(saved->data()),
                                                                 saved->size()));
            if (!saved) reason = saved.error();
        }
        if (!ok) {
            std::fprintf(stderr, "Could not save %s: %s\n", base_name(save_path).c_str(), reason.c_str());
            return 1;
        }
        if (timing) std::fprintf(stderr, "save %.1f ms\n", (seconds_now() - mark) * 1e3);
        return 0;
    }
#ifdef __GLIBC__
    if (memory) {
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(stderr, "heap in use after opening: %.1f MB\n", double(heap.uordblks) / 1e6);
    }
#endif

    if (check) {
        const std::string report = kelvo::compare_stored_values(*book, stored);
        std::fwrite(report.data(), 1, report.size(), stdout);
    } else {
        print_values(*book);
    }
    if (timing) {
        std::fprintf(stderr, "unzip %.1f ms, parse %.1f ms, build %.1f ms, recalculate %.1f ms\n", times.unzip * 1e3,
                     times.parse * 1e3, times.build * 1e3, recalc * 1e3);
    }
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_CALC_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KELVO_CALC_SANITIZED)
    // Taking a large workbook apart cell by cell only to exit costs a noticeable part
    // of the run: the process ends here and the system takes the memory back. (The
    // sanitizer build frees everything, so that leaks are still found.)
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
#endif
    return 0;
}
