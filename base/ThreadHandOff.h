#pragma once
// oneTBB's library is not built with ThreadSanitizer, so the orderings its
// algorithms guarantee (the caller's set-up before every task, pipeline
// stages in turn, every task before the algorithm returns) are invisible to
// it. These calls state such an ordering: whatever a thread did before
// handOff(token) happens before what another does after takeOver(token).
// They compile to nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace Brevant::ThreadHandOff {

inline void handOff([[maybe_unused]] void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#endif
}

inline void takeOver([[maybe_unused]] void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#endif
}

// Hands off when the scope ends, on every path out of it.
class HandOffOnExit {
public:
    explicit HandOffOnExit(void* token) : m_token(token) {}
    HandOffOnExit(const HandOffOnExit&) = delete;
    HandOffOnExit& operator=(const HandOffOnExit&) = delete;
    ~HandOffOnExit() { handOff(m_token); }

private:
    void* m_token;
};

} // namespace Brevant::ThreadHandOff
