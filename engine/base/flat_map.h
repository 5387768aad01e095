// FlatMap: an open-addressing hash map with linear probing and backward-shift
// deletion, for the engine's hot lookups (cell keys, rectangles). Keys and values
// live in one array of slots; a separate byte per slot marks it used. It does not
// keep references stable across insertions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo {

struct U64Hash {
    std::size_t operator()(std::uint64_t k) const {
        // The 64-bit finaliser of MurmurHash3: every input bit affects the low bits.
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
};

template <class K, class V, class Hash = U64Hash>
class FlatMap {
public:
    using value_type = std::pair<K, V>;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes held by the table's arrays.
    std::size_t memory_bytes() const { return slots_.capacity() * sizeof(value_type) + used_.capacity(); }

    void reserve(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity * 3 < n * 4) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }

    V* find(const K& key) {
        if (size_ == 0) return nullptr;
        std::size_t i = home(key);
        while (used_[i]) {
            if (slots_[i].first == key) return &slots_[i].second;
            i = (i + 1) & mask_;
        }
        return nullptr;
    }
    const V* find(const K& key) const { return const_cast<FlatMap*>(this)->find(key); }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // Inserts a default value when the key is absent; gives the value and whether it was inserted.
    std::pair<V*, bool> try_emplace(const K& key) {
        if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        std::size_t i = home(key);
        while (used_[i]) {
            if (slots_[i].first == key) return {&slots_[i].second, false};
            i = (i + 1) & mask_;
        }
        used_[i] = 1;
        slots_[i].first = key;
        slots_[i].second = V();
        ++size_;
        return {&slots_[i].second, true};
    }
    V& operator[](const K& key) { return *try_emplace(key).first; }

    bool erase(const K& key) {
        if (size_ == 0) return false;
        std::size_t i = home(key);
        while (used_[i] && !(slots_[i].first == key)) i = (i + 1) & mask_;
        if (!used_[i]) return false;
        std::size_t hole = i;
        used_[hole] = 0;
        slots_[hole].second = V();
        --size_;
        for (std::size_t j = (hole + 1) & mask_; used_[j]; j = (j + 1) & mask_) {
            const std::size_t h = home(slots_[j].first);
            const bool between = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!between) {
                slots_[hole] = std::move(slots_[j]);
                used_[hole] = 1;
                used_[j] = 0;
                slots_[j].second = V();
                hole = j;
            }
        }
        return true;
    }

    template <class Fn>
    void for_each(Fn&& fn) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (used_[i]) fn(slots_[i].first, slots_[i].second);
        }
    }
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (used_[i]) fn(slots_[i].first, slots_[i].second);
        }
    }

    void clear() {
        slots_.clear();
        used_.clear();
        size_ = 0;
        mask_ = 0;
    }

private:
    std::size_t home(const K& key) const { return Hash()(key) & mask_; }

    void rehash(std::size_t capacity) {
        std::vector<value_type> old_slots = std::move(slots_);
        std::vector<std::uint8_t> old_used = std::move(used_);
        slots_ = std::vector<value_type>(capacity);
        used_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < old_slots.size(); ++i) {
            if (!old_used[i]) continue;
            std::size_t j = home(old_slots[i].first);
            while (used_[j]) j = (j + 1) & mask_;
            used_[j] = 1;
            slots_[j] = std::move(old_slots[i]);
        }
    }

    std::vector<value_type> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace kelvo
