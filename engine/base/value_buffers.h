// Large buffers of values kept from one recalculation for the next. A recalculation
// over whole columns builds blocks of several megabytes (a column read whole, the
// indexes over it) and drops them at its end; handing their memory back to the
// system and faulting it in again at every edit costs more than building them.
// Bounded: at most kMaxKeptBytes are kept, and a buffer that a recalculation did
// not take again is released at its end.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/base/value.h"

namespace kelvo {

class ValueBuffers {
public:
    // Buffers smaller than this are left to the allocator.
    static constexpr std::size_t kKeepFromBytes = std::size_t(256) << 10;
    static constexpr std::size_t kMaxKeptBytes = std::size_t(48) << 20;

    // An empty vector with room for at least n values: the smallest kept buffer that
    // fits, or a new one.
    std::vector<Value> take(std::size_t n) {
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            const std::size_t room = kept_[i].values.capacity();
            if (room >= n && (best == kept_.size() || room < kept_[best].values.capacity())) best = i;
        }
        std::vector<Value> out;
        if (best == kept_.size()) {
            out.reserve(n);
            return out;
        }
        out = std::move(kept_[best].values);
        bytes_ -= out.capacity() * sizeof(Value);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        return out;
    }
    // Keeps a large vector's memory for a later take (its values are dropped now).
    void give(std::vector<Value>&& v) {
        const std::size_t bytes = v.capacity() * sizeof(Value);
        if (bytes < kKeepFromBytes || bytes_ + bytes > kMaxKeptBytes) return;
        v.clear();
        bytes_ += bytes;
        kept_.push_back(Kept{std::move(v), true});
    }
    // The end of a recalculation: releases the buffers that were kept through it
    // without being taken; those given during it wait for the next one.
    void end_recalculation() {
        std::erase_if(kept_, [this](const Kept& k) {
            if (k.given_since_end) return false;
            bytes_ -= k.values.capacity() * sizeof(Value);
            return true;
        });
        for (Kept& k : kept_) k.given_since_end = false;
    }
    std::size_t kept_bytes() const { return bytes_; }

private:
    struct Kept {
        std::vector<Value> values;
        bool given_since_end;
    };
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace kelvo
