// Clean-up that runs once when a function leaves, on every path.
//
//   KVNBuff* buf = kvnBufferCreateX();
//   KVN_ON_EXIT { kvnBufferFree(buf); };
//
// or, for one record with a free function:
//
//   KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
//
// Never inside a guarded region: a trap jumps over destructors.
#pragma once

#include <memory>
#include <utility>

template <typename Fn>
class KVNScopeExit {
public:
    explicit KVNScopeExit(Fn fn) : fn_(std::move(fn)) {}
    ~KVNScopeExit() {
        if (armed_) fn_();
    }
    KVNScopeExit(const KVNScopeExit&) = delete;
    KVNScopeExit& operator=(const KVNScopeExit&) = delete;
    // The clean-up is no longer wanted (ownership passed on).
    void dismiss() { armed_ = false; }

private:
    Fn fn_;
    bool armed_ = true;
};

namespace kvn_detail {
struct ScopeExitMaker {
    template <typename Fn>
    KVNScopeExit<Fn> operator+(Fn fn) {
        return KVNScopeExit<Fn>(std::move(fn));
    }
};
}  // namespace kvn_detail

#define KVN_CONCAT_(a, b) a##b
#define KVN_CONCAT(a, b) KVN_CONCAT_(a, b)
// Runs the block that follows when the enclosing scope ends.
#define KVN_ON_EXIT \
    auto KVN_CONCAT(kvnOnExit_, __LINE__) = kvn_detail::ScopeExitMaker() + [&]()

// A record owned through the free function of its module.
template <auto FreeFn>
struct KVNFreeWith {
    template <typename T>
    void operator()(T* p) const {
        if (p) FreeFn(p);
    }
};
template <typename T, auto FreeFn>
using KVNOwned = std::unique_ptr<T, KVNFreeWith<FreeFn>>;
