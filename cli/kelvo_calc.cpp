// kelvo-calc: the engine without a window. Opens a spreadsheet file exactly as the
// window does and prints every sheet's displayed values as tab-separated lines, or
// with --check compares each recalculated formula value with the value the file
// stored, or with --time reports how long each phase of opening took.
//
//   kelvo-calc [--check] [--time] [--memory] FILE
// (--memory reports the heap in use once the file is open)
#include <algorithm>
#include <chrono>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "binding/book.h"
#include "engine/functions.h"
#include "io-xlsx/lib.h"

namespace {

using kelvo::Value;
using kelvo::ValueKind;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A value as --check shows it: texts quoted, so that "1" and 1 differ visibly.
std::string shown(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Empty: return "(empty)";
        case ValueKind::Number: return kelvo::number_to_text(v.number());
        case ValueKind::Text: return "\"" + v.text() + "\"";
        case ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
        case ValueKind::Error: return std::string(kelvo::error_text(v.error()));
    }
    return {};
}

// Equal as the file's producer would have shown them: numbers to 15 significant
// digits, everything else exactly.
bool same_value(const Value& stored, const Value& ours) {
    if (stored.is_number() && ours.is_number()) {
        return kelvo::round_15(stored.number()) == kelvo::round_15(ours.number());
    }
    return stored == ours;
}

struct FormulaCell {
    std::uint32_t sheet, row, col;
    Value stored;
    bool calls_missing = false;  // calls a function the library does not implement yet
};

bool calls_missing_function(const kelvo::Expr& e) {
    return kelvo::calls_function_where(e, [](std::string_view name) { return kelvo::find_function(name) == nullptr; });
}

// Formula cells (and members of array formulas) that the recalculation will compute,
// with the value the file stored for each.
std::vector<FormulaCell> computed_cells(const kelvo::Workbook& wb, std::size_t& kept, std::size_t& without_value) {
    std::vector<FormulaCell> out;
    for (std::uint32_t s = 0; s < wb.sheet_count(); ++s) {
        for (const kelvo::Cell& c : wb.sheet(s)->cells.cells()) {
            const kelvo::Formula* f = c.formula();
            const bool member = c.input_kind() == kelvo::InputKind::ArrayMember;
            if (f == nullptr && !member) continue;
            if (f != nullptr && f->keep_cached) {
                ++kept;
                continue;
            }
            if (c.value_kind() == ValueKind::Empty) {
                ++without_value;
                continue;
            }
            const kelvo::Formula* own = f;
            if (member) {
                const kelvo::Cell* anchor = wb.cell(s, c.anchor().row, c.anchor().col);
                own = anchor == nullptr ? nullptr : anchor->formula();
            }
            const bool missing = own != nullptr && own->expression() != nullptr && calls_missing_function(*own->expression());
            out.push_back(FormulaCell{s, c.row(), c.col(), c.value(), missing});
        }
    }
    std::sort(out.begin(), out.end(), [](const FormulaCell& a, const FormulaCell& b) {
        return std::tie(a.sheet, a.row, a.col) < std::tie(b.sheet, b.row, b.col);
    });
    return out;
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
                for (char ch : texts[i]) {
                    if (ch != '\x01') line.push_back(ch);  // the fill marker has no meaning here
                }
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
    std::size_t kept = 0, without_value = 0;
    std::vector<FormulaCell> compared;
    if (check) compared = computed_cells(wb, kept, without_value);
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
        std::size_t equal = 0, implemented = 0, implemented_equal = 0;
        for (const FormulaCell& fc : compared) {
            const kelvo::Cell* c = book->workbook().cell(fc.sheet, fc.row, fc.col);
            const Value ours = c == nullptr ? Value() : c->value();
            const bool same = same_value(fc.stored, ours);
            if (!fc.calls_missing) {
                ++implemented;
                if (same) ++implemented_equal;
            }
            if (same) {
                ++equal;
                continue;
            }
            std::printf("%s\t%s\t%s\t%s\t%s\n", book->sheetName(fc.sheet).c_str(),
                        kelvo::cell_name(fc.row, fc.col).c_str(), book->inputText(fc.sheet, fc.row, fc.col).c_str(),
                        shown(fc.stored).c_str(), shown(ours).c_str());
        }
        const std::size_t n = compared.size();
        std::printf("formula cells: %zu compared, %zu equal, %zu different; %zu kept as stored, %zu without a stored "
                    "value; without calls of functions not implemented yet: %zu compared, %zu equal\n",
                    n, equal, n - equal, kept, without_value, implemented, implemented_equal);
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
