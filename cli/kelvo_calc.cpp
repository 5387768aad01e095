// kelvo-calc: the engine without a window. Opens a spreadsheet file exactly as the
// window does and prints every sheet's displayed values as tab-separated lines, or
// with --check compares each recalculated formula value with the value the file
// stored (cells that read the clock or random draws are counted apart), or with
// --time reports how long each phase of opening took.
//
//   kelvo-calc [--check] [--time] [--memory] FILE
// (--memory reports the heap in use once the file is open). Values and --check lines
// write tabs, line breaks and backslashes inside texts as \t, \n, \r and \\.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "binding/book.h"
#include "binding/check.h"
#include "io-xlsx/read_package.h"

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
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--time") {
            timing = true;
        } else if (a == "--memory") {
            memory = true;
        } else if (path.empty() && !a.starts_with("--")) {
            path = a;
        } else {
            std::fprintf(stderr, "usage: kelvo-calc [--check] [--time] [--memory] FILE\n");
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: kelvo-calc [--check] [--time] [--memory] FILE\n");
        return 2;
    }
    const std::string name = base_name(path);
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "Could not open %s: the file cannot be read\n", name.c_str());
        return 1;
    }

    kelvo::xlsx::ImportTimes times;
    auto model = kelvo::xlsx::read_package(bytes, &times);
    if (!model) {
        std::fprintf(stderr, "Could not open %s: %s\n", name.c_str(), model.error().c_str());
        return 1;
    }
    // The file's bytes are not needed once its parts are read.
    std::vector<std::uint8_t>().swap(bytes);
    double mark = seconds_now();
    kelvo::Workbook wb = kelvo::xlsx::build_workbook(std::move(*model));
    times.build = seconds_now() - mark;
    kelvo::StoredValues stored;
    if (check) stored = kelvo::collect_stored_values(wb);
    mark = seconds_now();
    const std::unique_ptr<kelvo::Book> book = kelvo::Book::fromImport(std::move(wb));
    const double recalc = seconds_now() - mark;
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
