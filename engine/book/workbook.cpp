/*
 * Stores the cells, formats, styles, tables and names of a workbook and keeps its side tables in
 * step with cell edits. An edit enters through set_cell, which updates the registered precedents,
 * the store, the used extent, the change list and any exact-match index of the column. A store
 * finds a cell through a hash of blocks, each packing the present rows of one column stretch. A
 * cell holds its payload in its own bytes or, for formulas and array members, in a box it owns.
 * Formats and styles are small indexes into deduplicated tables where 0 is the default, and
 * coordinates without a cell take their look from blank_styles.
 */
#include "engine/book/workbook.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/unicode.h"

namespace kelvo {

// ---- TextBox ---------------------------------------------------------------

TextBox* TextBox::make(std::string_view s) {
    // One allocation holds the header, the characters and a closing zero: "abc" takes the offset
    // of data_ plus 4 bytes.
    void* mem = ::operator new(offsetof(TextBox, data_) + s.size() + 1);
    auto* t = static_cast<TextBox*>(mem);
    t->size_ = static_cast<std::uint32_t>(s.size());
    std::memcpy(t->data_, s.data(), s.size());
    t->data_[s.size()] = '\0';
    return t;
}

// Must pair with the plain operator new in make, so a box can't be released with delete[] or free.
void TextBox::destroy(TextBox* t) { ::operator delete(t); }

// ---- Formula ---------------------------------------------------------------

FormulaTree::FormulaTree(ExprPtr r, std::string s)
    : root(std::move(r)),
      source(std::move(s)),
      height(root ? expression_height(*root) : 0),
      direct_binary(root && is_direct_binary(*root)) {}

// The tree is const and shared, while the shifts and the cached value belong to the single
// Formula. One tree can so serve several cells.
FormulaPtr make_formula(ExprPtr root, std::string source) {
    auto f = std::make_unique<Formula>();
    f->tree = std::make_shared<const FormulaTree>(std::move(root), std::move(source));
    return f;
}

// The source is kept as written for the unshifted position, and the shifts move its references to
// this cell. If shifting gives no text, the unshifted source is returned.
std::string formula_text_at_cell(const Formula& f) {
    if (f.row_shift == 0 && f.col_shift == 0) return f.source();
    auto moved = shift_formula_text(f.source(), f.row_shift, f.col_shift);
    return moved ? std::move(*moved) : f.source();
}

// ---- Cell ------------------------------------------------------------------

Cell::Cell(Cell&& o) noexcept
    : format(o.format), style(o.style), value_kind_(o.value_kind_), input_slot_(o.input_slot_) {
    // The bytes may hold a pointer to a text, formula or member box, so copying them hands over
    // ownership. The source is then marked empty, or its destructor would free the same box again.
    // Its format and style stay as they were.
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    o.value_kind_ = 0;
    o.input_slot_ = Slot::Empty;
}

Cell& Cell::operator=(Cell&& o) noexcept {
    if (this != &o) {
        // Frees what this cell owns before its bytes are overwritten, since they hold the only
        // pointer to it.
        release();
        format = o.format;
        style = o.style;
        value_kind_ = o.value_kind_;
        input_slot_ = o.input_slot_;
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.value_kind_ = 0;
        o.input_slot_ = Slot::Empty;
    }
    return *this;
}

void Cell::release_value() {
    if (value_kind() == ValueKind::Text) TextBox::destroy(value_payload().text);
    value_kind_ = 0;
}

// The value goes first: for a formula or member, the text pointer lies inside the box, and
// deleting the box first would lose it. Format and style are untouched, so a cleared cell keeps
// its look.
void Cell::release() {
    release_value();
    if (input_slot_ == Slot::Formula) delete pointer<Formula>();
    if (input_slot_ == Slot::ArrayMember) delete pointer<MemberBox>();
    input_slot_ = Slot::Empty;
}

Value Cell::other_value() const {
    // The payload carries no tag of its own; value_kind_ in the cell says which field may be read,
    // even when the payload lies in a box.
    const CellPayload v = value_payload();
    switch (value_kind()) {
        case ValueKind::Empty: return Value();
        case ValueKind::Number: return v.number;
        case ValueKind::Text: return Value::text(v.text->view());
        case ValueKind::Bool: return v.boolean;
        case ValueKind::Error: return v.error;
    }
    return Value();
}

void Cell::set_value(const Value& v) {
    // The payload's home: the formula's or member's, else a copy of the cell's own bytes.
    CellPayload own;
    // A formula or member keeps its payload in its box because the cell's bytes are taken up by
    // the pointer to that box.
    CellPayload* home = boxed_payload();
    if (home == nullptr) {
        std::memcpy(&own, bytes_, sizeof own);
        home = &own;
    }
    // Runs while value_kind_ still describes the old payload; once the payload is overwritten the
    // old text could no longer be freed.
    if (value_kind() == ValueKind::Text) TextBox::destroy(home->text);
    switch (v.kind()) {
        case ValueKind::Empty: home->number = 0; break;
        case ValueKind::Number: home->number = v.number(); break;
        case ValueKind::Text: home->text = TextBox::make(v.text()); break;
        case ValueKind::Bool: home->boolean = v.boolean(); break;
        case ValueKind::Error: home->error = v.error(); break;
    }
    // Written back only for a payload without a box. In the boxed case the bytes are the box
    // pointer and have to stay as they are.
    if (home == &own) std::memcpy(bytes_, &own, sizeof own);
    value_kind_ = static_cast<std::uint8_t>(v.kind());
}

// A literal has one slot for four kinds, so its exact kind is read from the value. Formulas and
// members are decided by the slot alone, whatever they evaluated to.
InputKind Cell::input_kind() const {
    switch (input_slot_) {
        case Slot::Empty: return InputKind::Empty;
        case Slot::Formula: return InputKind::Formula;
        case Slot::ArrayMember: return InputKind::ArrayMember;
        case Slot::Literal: break;
    }
    switch (value_kind()) {
        case ValueKind::Number: return InputKind::Number;
        case ValueKind::Text: return InputKind::Text;
        case ValueKind::Bool: return InputKind::Bool;
        case ValueKind::Error: return InputKind::Error;
        case ValueKind::Empty: break;
    }
    return InputKind::Empty;
}

void Cell::set_input(CellInput&& in) {
    release();
    // Relies on the alternatives of CellInput standing in the same order as the enumerators of
    // InputKind; reorder one and the other must follow.
    switch (static_cast<InputKind>(in.index())) {
        case InputKind::Empty: break;
        case InputKind::Number: input_slot_ = Slot::Literal; set_value(std::get<double>(in)); break;
        case InputKind::Text: input_slot_ = Slot::Literal; set_value(Value::text(std::get<std::string>(in))); break;
        case InputKind::Bool: input_slot_ = Slot::Literal; set_value(std::get<bool>(in)); break;
        case InputKind::Error: input_slot_ = Slot::Literal; set_value(std::get<ErrorKind>(in)); break;
        case InputKind::ArrayMember:
            // The release above left the value Empty, and the box pointer is stored before the
            // slot names it. Only after both may set_value be called, as it then writes into the
            // box.
            set_pointer(new MemberBox{std::get<ArrayMember>(in)});
            input_slot_ = Slot::ArrayMember;
            break;
        case InputKind::Formula:
            // Ownership passes from the unique pointer to the cell, which deletes the formula in
            // release().
            set_pointer(std::get<FormulaPtr>(in).release());
            input_slot_ = Slot::Formula;
            break;
    }
}

// ---- CellStore -------------------------------------------------------------

CellStore::Block* CellStore::allocate(std::uint32_t capacity) {
    // The cell slots are raw memory at this point. Only the first count slots of a block hold
    // constructed cells, a rule every insert, erase and free has to keep.
    void* mem = ::operator new(kHeader + std::size_t(capacity) * sizeof(Cell));
    auto* b = ::new (mem) Block();
    b->capacity = static_cast<std::uint8_t>(capacity);
    return b;
}

void CellStore::free_block(Block* b) {
    Cell* cells = b->cells();
    for (std::uint32_t i = 0; i < b->count; ++i) cells[i].~Cell();
    b->~Block();
    ::operator delete(b);
}

CellStore::CellStore(CellStore&& o) noexcept
    : order_(std::move(o.order_)), blocks_(std::move(o.blocks_)), size_(o.size_) {
    // The lookup cache of the source is reset too, since its last_block_ may point to a block that
    // now belongs to this store.
    o.order_.clear();
    o.blocks_.clear();
    o.size_ = 0;
    o.last_key_ = ~std::uint64_t(0);
    o.last_block_ = nullptr;
}

CellStore& CellStore::operator=(CellStore&& o) noexcept {
    if (this != &o) {
        clear();
        order_ = std::move(o.order_);
        blocks_ = std::move(o.blocks_);
        size_ = o.size_;
        o.order_.clear();
        o.blocks_.clear();
        o.size_ = 0;
        o.last_key_ = ~std::uint64_t(0);
        o.last_block_ = nullptr;
    }
    return *this;
}

CellStore::~CellStore() { clear(); }

void CellStore::clear() {
    for (const auto& entry : order_) free_block(entry.second);
    order_.clear();
    blocks_.clear();
    size_ = 0;
    last_key_ = ~std::uint64_t(0);
    last_block_ = nullptr;
}

// Returns the cell, inserting an empty one if the row has none. Cells lie packed in row order, and
// bit i of rows tells whether row i of the block is present. An insert can move neighbours or
// replace the whole block, so pointers and references to cells of that block don't survive it.
Cell& CellStore::get_or_create(std::uint32_t row, std::uint32_t col) {
    const std::uint32_t i = row % kBlockRows;
    const std::uint64_t k = block_key(row, col);
    Block* b = const_cast<Block*>(block(row, col));
    // A new block starts with a single slot and then falls through to the normal insert, which
    // finds room in place.
    if (b == nullptr) {
        b = allocate(1);
        blocks_[k] = static_cast<std::uint32_t>(order_.size());
        order_.emplace_back(k, b);
        last_key_ = k;
        last_block_ = b;
    }
    const std::uint32_t pos = b->position(i);
    if (b->rows >> i & 1) return b->cells()[pos];
    if (b->count == b->capacity) {
        // Grow: move the cells into a block twice the size, leaving a gap at pos.
        Block* grown = allocate(std::min<std::uint32_t>(kBlockRows, b->capacity * 2u));
        Cell* from = b->cells();
        Cell* to = grown->cells();
        // Cells from pos on land one slot higher. With two cells and pos 1, cell 0 stays at 0,
        // cell 1 goes to 2 and slot 1 is left for the new cell.
        for (std::uint32_t j = 0; j < b->count; ++j) ::new (to + j + (j >= pos ? 1 : 0)) Cell(std::move(from[j]));
        ::new (to + pos) Cell();
        grown->rows = b->rows | std::uint64_t(1) << i;
        grown->count = static_cast<std::uint8_t>(b->count + 1);
        // The old cells were moved from and own nothing now, so this destroys empty shells. The
        // order entry and the cached pointer still name the old block until the next lines replace
        // them.
        free_block(b);
        order_[*blocks_.find(k)].second = grown;
        last_block_ = grown;
        ++size_;
        return to[pos];
    }
    // Room in place: shift the cells after pos up by one.
    Cell* cells = b->cells();
    // The slot at count is raw memory, so it must be constructed; assigning to it would first
    // release whatever the stray bytes seem to own.
    if (pos == b->count) {
        ::new (cells + pos) Cell();
    } else {
        ::new (cells + b->count) Cell(std::move(cells[b->count - 1]));
        // Runs from the top down so that each cell is moved away before its slot is overwritten.
        for (std::uint32_t j = b->count - 1; j > pos; --j) cells[j] = std::move(cells[j - 1]);
        // A moved-from cell still has its old format and style, so the slot is reset in full.
        cells[pos] = Cell();
    }
    b->rows |= std::uint64_t(1) << i;
    ++b->count;
    ++size_;
    return cells[pos];
}

// Does nothing if there is no such cell. Otherwise the cells after it move down, so pointers into
// the block are no longer valid.
void CellStore::erase(std::uint32_t row, std::uint32_t col) {
    Block* b = const_cast<Block*>(block(row, col));
    const std::uint32_t i = row % kBlockRows;
    if (b == nullptr || (b->rows >> i & 1) == 0) return;
    --size_;
    if (b->count == 1) {
        // An emptied block is freed.
        free_block(b);
        // The last block takes the freed one's place in the order.
        const std::uint64_t k = block_key(row, col);
        const std::uint32_t at = *blocks_.find(k);
        // Filling the hole with the last entry avoids shifting the list: with four blocks, freeing
        // the one at 1 puts the one from 3 there. The list therefore has no sorted order to rely
        // on.
        order_[at] = order_.back();
        *blocks_.find(order_[at].first) = at;
        order_.pop_back();
        // Comes after the update above because, when the freed block was itself the last entry,
        // that lookup is for k and needs it still present.
        blocks_.erase(k);
        // The cache may name the block just freed, so it is dropped.
        last_key_ = ~std::uint64_t(0);
        last_block_ = nullptr;
        return;
    }
    const std::uint32_t pos = b->position(i);
    Cell* cells = b->cells();
    for (std::uint32_t j = pos; j + 1 < b->count; ++j) cells[j] = std::move(cells[j + 1]);
    // After the shift the last slot holds a moved-from cell, which is destroyed so that count
    // again covers exactly the constructed ones.
    cells[b->count - 1].~Cell();
    b->rows &= ~(std::uint64_t(1) << i);
    --b->count;
}

// Sizes the tables as if the blocks were full; a sparse sheet needs more blocks and the tables
// then grow as usual.
void CellStore::reserve(std::size_t cells) {
    blocks_.reserve(cells / kBlockRows + 1);
    order_.reserve(cells / kBlockRows + 1);
}

// Counts blocks at their capacity, not their fill, and leaves out the texts, formulas and member
// boxes the cells point to.
std::size_t CellStore::memory_bytes() const {
    std::size_t bytes = blocks_.memory_bytes() + order_.capacity() * sizeof(order_[0]);
    for (const auto& entry : order_) bytes += kHeader + std::size_t(entry.second->capacity) * sizeof(Cell);
    return bytes;
}

// ---- Workbook --------------------------------------------------------------

namespace {
const std::string kGeneral = "General";
}  // namespace

// General has to be entry 0, since 0 is what a cell without a format and the fallbacks below refer
// to.
Workbook::Workbook() {
    formats_.push_back(FormatEntry{kGeneral, compile_format(kGeneral)});
    format_index_.emplace(kGeneral, 0);
}

std::uint32_t Workbook::add_sheet(std::string name) {
    sheets_.emplace_back(std::move(name));
    return static_cast<std::uint32_t>(sheets_.size() - 1);
}

std::optional<std::uint32_t> Workbook::sheet_index(std::string_view name) const {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (equal_ascii_ci(sheets_[i].name, name)) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// Each distinct code is compiled once. Codes are matched exactly, so two spellings that differ in
// case get separate entries.
std::uint32_t Workbook::intern_format(std::string_view code) {
    std::string key(code);
    auto it = format_index_.find(key);
    if (it != format_index_.end()) return it->second;
    // A cell keeps 16 bits of format: beyond that many codes (Excel stops at 64,000
    // cell formats), a new code falls back to General.
    if (formats_.size() > kMaxLooks) return 0;
    const auto index = static_cast<std::uint32_t>(formats_.size());
    formats_.push_back(FormatEntry{key, compile_format(code)});
    format_index_.emplace(std::move(key), index);
    return index;
}

void Workbook::set_format(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::string_view code) {
    const std::uint32_t index = intern_format(code);
    Sheet* s = this->sheet(sheet);
    if (s == nullptr || row >= kMaxRows || col >= kMaxCols) return;
    if (Cell* c = s->cells.find(row, col)) {
        c->format = index;
    } else if (index != 0 || s->blank_styles.look(row, col)) {
        // A cell is made even for General when a blank look covers the spot, as otherwise the
        // look's format would still show through. The new cell keeps the look's style.
        Cell& made = new_cell(*s, row, col);
        made.format = index;
    }
}

const std::string& Workbook::format_code(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    const Cell* c = cell(sheet, row, col);
    if (c != nullptr) return formats_[c->format].code;
    const Sheet* s = this->sheet(sheet);
    if (s == nullptr || s->blank_styles.empty()) return kGeneral;
    const auto look = s->blank_styles.look(row, col);
    return look && look->first < formats_.size() ? formats_[look->first].code : kGeneral;
}

// Gives a new cell the look its blank spot had, so typing into a formatted column keeps the
// formatting. Call it only where no cell exists: on an existing one it would overwrite format and
// style with the blank look.
Cell& Workbook::new_cell(Sheet& s, std::uint32_t row, std::uint32_t col) {
    Cell& c = s.cells.get_or_create(row, col);
    if (!s.blank_styles.empty()) {
        if (const auto look = s.blank_styles.look(row, col)) {
            c.format = static_cast<std::uint16_t>(look->first < formats_.size() ? look->first : 0);
            c.style = static_cast<std::uint16_t>(look->second < styles_.size() ? look->second : 0);
        }
    }
    return c;
}

// Returns null both when the position is out of range and when the cell ends up erased. The
// pointer is good only until the store next changes.
Cell* Workbook::set_cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, CellInput input,
                         const std::optional<Value>& value) {
    Sheet* s = this->sheet(sheet);
    if (s == nullptr || row >= kMaxRows || col >= kMaxCols) return nullptr;
    const CellKey key = cell_key(sheet, row, col);
    Cell* existing = s->cells.find(row, col);
    // The exact-match indexes of the column follow the cell's value.
    const bool indexed = column_indexes_.has_column(sheet, col);
    // Copied before the cell is altered, because the index update needs the old value to find the
    // old entry.
    const Value before = indexed && existing != nullptr ? existing->value() : Value();
    const bool was_member = existing != nullptr && existing->input_kind() == InputKind::ArrayMember;
    // Only a stored formula has registered precedents.
    if (existing != nullptr && existing->formula() != nullptr) deps_.unregister_formula(key);
    if (auto* f = std::get_if<FormulaPtr>(&input); f != nullptr && *f) {
        const Formula& formula = **f;
        // Read before the input is moved into the cell. A formula that keeps its cached value, or
        // has no tree, registers no precedents.
        if (!formula.keep_cached && formula.expression() != nullptr) {
            deps_.register_formula(key, collect_precedents(*this, sheet, *formula.expression(), formula.row_shift,
                                                           formula.col_shift));
        }
    }
    Cell* stored = nullptr;
    const bool input_empty = std::holds_alternative<Empty>(input);
    // Clearing removes the cell only if its look is the default; a formatted one stays as an empty
    // cell to hold its format and style.
    if (input_empty && (existing == nullptr || (existing->format == 0 && existing->style == 0))) {
        s->cells.erase(row, col);
        stored = nullptr;
    } else {
        // The extent only grows here: writing row index 9 makes used_rows at least 10, and
        // clearing that cell later doesn't lower it.
        s->used_rows = std::max(s->used_rows, row + 1);
        s->used_cols = std::max(s->used_cols, col + 1);
        Cell& c = existing != nullptr ? *existing : new_cell(*s, row, col);
        c.set_input(std::move(input));
        stored = &c;
        // A literal input is its own value; other inputs take the given value, if any,
        // and are Empty until evaluated otherwise.
        if (!c.input_is_literal()) c.set_value(value.value_or(Value()));
    }
    changed_.push_back(CellPos{sheet, row, col});
    if (indexed) {
        // If an array member comes or goes, the column's index is dropped as a whole; otherwise
        // just this row's entry changes, with an erased cell counting as Empty.
        if (was_member || (stored != nullptr && stored->input_kind() == InputKind::ArrayMember)) {
            column_indexes_.invalidate(sheet, col);
        } else {
            column_indexes_.update(sheet, row, col, before, stored != nullptr ? stored->value() : Value());
        }
    }
    return stored;
}

std::pair<std::uint32_t, std::uint32_t> Workbook::extent(std::uint32_t sheet) const {
    const Sheet* s = this->sheet(sheet);
    if (s == nullptr) return {0, 0};
    return {s->used_rows, s->used_cols};
}

RowState Workbook::row_state(std::uint32_t sheet, std::uint32_t row) const {
    const Sheet* s = this->sheet(sheet);
    // The binary search needs hidden_rows sorted ascending.
    if (s == nullptr || !std::binary_search(s->hidden_rows.begin(), s->hidden_rows.end(), row)) {
        return RowState::Visible;
    }
    for (const FilterRange& f : s->filter_ranges) {
        if (row >= std::min(f.first_row, f.last_row) && row <= std::max(f.first_row, f.last_row)) {
            return RowState::Filtered;
        }
    }
    // A hidden row within a table's rows counts as filtered, like one in a filter range. Bounds
    // may be given in either order, hence the min and max.
    for (const TableRecord& t : tables_) {
        if (t.sheet == sheet && row >= std::min(t.first_row, t.last_row) && row <= std::max(t.first_row, t.last_row)) {
            return RowState::Filtered;
        }
    }
    return RowState::Hidden;
}

const TableRecord* Workbook::table_by_name(std::string_view name) const {
    for (const TableRecord& t : tables_) {
        if (equal_ascii_ci(t.name, name)) return &t;
    }
    return nullptr;
}

const TableRecord* Workbook::table_at(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
    for (const TableRecord& t : tables_) {
        if (t.sheet == sheet && row >= std::min(t.first_row, t.last_row) && row <= std::max(t.first_row, t.last_row) &&
            col >= std::min(t.first_col, t.last_col) && col <= std::max(t.first_col, t.last_col)) {
            return &t;
        }
    }
    return nullptr;
}

void Workbook::add_defined_name(std::string_view name, std::optional<std::uint32_t> sheet, ExprPtr expression,
                                std::string text) {
    // Keyed by lowercased name and scope, where no sheet means the whole workbook. Adding the same
    // pair again replaces the earlier definition.
    defined_names_[{to_lower(name), sheet}] = DefinedName{std::shared_ptr<const Expr>(std::move(expression)), std::move(text)};
}

// A name scoped to the sheet wins over a workbook-wide one of the same spelling. A prefix as in
// 'Data'!rate replaces the current sheet.
const Expr* Workbook::defined_name(std::string_view text, std::uint32_t current_sheet) const {
    std::optional<std::uint32_t> sheet = current_sheet;
    std::string_view name = text;
    if (const std::size_t bang = text.find('!'); bang != std::string_view::npos) {
        std::string_view sheet_name = text.substr(0, bang);
        while (!sheet_name.empty() && sheet_name.front() == '\'') sheet_name.remove_prefix(1);
        while (!sheet_name.empty() && sheet_name.back() == '\'') sheet_name.remove_suffix(1);
        // An unknown sheet leaves no scope, so only the workbook-wide name is tried below.
        sheet = sheet_index(sheet_name);
        name = text.substr(bang + 1);
    }
    const std::string lower = to_lower(name);
    if (sheet) {
        if (auto it = defined_names_.find({lower, sheet}); it != defined_names_.end()) return it->second.expression.get();
    }
    if (auto it = defined_names_.find({lower, std::nullopt}); it != defined_names_.end()) return it->second.expression.get();
    return nullptr;
}

// An xorshift generator with a multiplied output. A state of zero would stay zero for good, so the
// seed must be nonzero.
double Workbook::random() {
    std::uint64_t s = random_state_;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    random_state_ = s;
    // Keeps the top 53 bits, as many as a double holds exactly. The largest result is (2^53 - 1) /
    // 2^53, so 1 is never returned.
    return static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

void Workbook::seed_random_from_clock() {
    const double ms = clock_.value_or(0) * 86400000.0;
    // The clock counts days, so 1.5 becomes 129600000 ms and the state 129600001. Setting the low
    // bit keeps the state nonzero, also without a clock.
    random_state_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(ms)) | 1u;
}

// ---- Styles ----------------------------------------------------------------

std::uint32_t Workbook::add_style(const CellStyle& style) {
    if (style == styles_[0]) return 0;
    const std::size_t h = hash_style(style);
    auto [first, last] = style_index_.equal_range(h);
    // Different styles can share a hash, so a match is accepted only after comparing the full
    // records.
    for (auto it = first; it != last; ++it) {
        if (styles_[it->second] == style) return it->second;
    }
    // Cells keep 16 bits of style, so a table already full gives the default style.
    if (styles_.size() > kMaxLooks) return 0;
    const auto index = static_cast<std::uint32_t>(styles_.size());
    styles_.push_back(style);
    style_index_.emplace(h, index);
    return index;
}

const CellStyle& Workbook::style(std::uint32_t index) const {
    return index < styles_.size() ? styles_[index] : styles_[0];
}

// The first source that covers the spot decides: blank cell runs, then row runs, then columns. A
// run with format and style 0 still counts and hides what lies below it, whereas a column with
// both 0 has no look.
std::optional<std::pair<std::uint32_t, std::uint32_t>> BlankStyles::look(std::uint32_t row, std::uint32_t col) const {
    // Needs runs sorted by row and column without overlap. It finds the first run ending at or
    // after col: with runs 2-4 and 8-9, column 6 finds 8-9, which starts too late and so doesn't
    // cover it.
    auto cell = std::lower_bound(cells.begin(), cells.end(), std::pair{row, col},
                                 [](const BlankStyleRun& a, std::pair<std::uint32_t, std::uint32_t> key) {
                                     return a.row != key.first ? a.row < key.first : a.last_col < key.second;
                                 });
    if (cell != cells.end() && cell->row == row && cell->first_col <= col) return std::pair{cell->format, cell->style};
    auto run = std::lower_bound(rows.begin(), rows.end(), row,
                                [](const RowStyleRun& a, std::uint32_t r) { return a.last_row < r; });
    if (run != rows.end() && run->first_row <= row) return std::pair{run->format, run->style};
    if (col < columns.size() && (columns[col] != 0 || (col < column_formats.size() && column_formats[col] != 0))) {
        return std::pair{col < column_formats.size() ? column_formats[col] : 0u, columns[col]};
    }
    return std::nullopt;
}

// Writes the styles of an inclusive rectangle row by row into out, leaving entries with no nonzero
// style untouched, so the caller must set them beforehand.
void BlankStyles::fill(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2,
                       std::uint32_t* out) const {
    if (r1 > r2 || c1 > c2) return;
    // With r1 = 2, c1 = 3 and c2 = 5 the width is 3, and cell (4, 4) lands at (4 - 2) * 3 + 1 = 7.
    const std::uint64_t width = std::uint64_t(c2) - c1 + 1;
    // Columns first, then rows over them, then the blank cells over both.
    if (!columns.empty()) {
        // The exit test sits at the end of the body so that r can't wrap around when r2 is the
        // largest value.
        for (std::uint32_t r = r1;; ++r) {
            std::uint32_t* line = out + (std::uint64_t(r) - r1) * width;
            for (std::uint32_t c = c1; c <= c2 && c < columns.size(); ++c) {
                if (columns[c] != 0) line[c - c1] = columns[c];
            }
            if (r == r2) break;
        }
    }
    auto run = std::lower_bound(rows.begin(), rows.end(), r1,
                                [](const RowStyleRun& a, std::uint32_t row) { return a.last_row < row; });
    for (; run != rows.end() && run->first_row <= r2; ++run) {
        const std::uint32_t from = std::max(run->first_row, r1), to = std::min(run->last_row, r2);
        if (run->style == 0) continue;  // a default look over a column's: as before, the column's shows
        for (std::uint32_t r = from;; ++r) {
            std::fill_n(out + (std::uint64_t(r) - r1) * width, width, run->style);
            if (r == to) break;
        }
    }
    // The first run of a row that reaches column c1 or beyond.
    auto first_in = [&](auto from, std::uint32_t row) {
        return std::lower_bound(from, cells.end(), std::pair{row, c1}, [](const BlankStyleRun& a, std::pair<std::uint32_t, std::uint32_t> key) {
            return a.row != key.first ? a.row < key.first : a.last_col < key.second;
        });
    };
    for (auto it = first_in(cells.begin(), r1); it != cells.end() && it->row <= r2;) {
        const std::uint32_t row = it->row;
        // A search for an earlier row can land on a later row's runs left of c1.
        if (it->last_col < c1) {
            // Searching again within this row skips its runs left of c1. This always advances,
            // since the run at hand ends before c1.
            it = first_in(it, row);
            continue;
        }
        std::uint32_t* line = out + (std::uint64_t(row) - r1) * width;
        for (; it != cells.end() && it->row == row && it->first_col <= c2; ++it) {
            if (it->style == 0) continue;
            const std::uint32_t from = std::max(it->first_col, c1), to = std::min(it->last_col, c2);
            std::fill(line + (from - c1), line + (to - c1) + 1, it->style);
        }
        if (row == r2) break;
        // Jumps to the next row in one search, passing over the runs right of c2.
        it = first_in(it, row + 1);
    }
}

// An index outside the style table is ignored. As with formats, a blank spot gets a cell only if
// the style is not the default or has to override a blank look.
void Workbook::set_cell_style(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::uint32_t style) {
    Sheet* s = this->sheet(sheet);
    if (s == nullptr || row >= kMaxRows || col >= kMaxCols || style >= styles_.size()) return;
    if (Cell* c = s->cells.find(row, col)) {
        c->style = style;
    } else if (style != 0 || s->blank_styles.look(row, col)) {
        new_cell(*s, row, col).style = style;
    }
}

}  // namespace kelvo
