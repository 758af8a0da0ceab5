#pragma once
// The process-wide geo lock that serialises spatial-reference and GeoTIFF
// library calls, and a per-thread switch of the numeric locale to "C" so that
// numbers in coordinate-system text parse and print with a dot.

#include <locale.h>

#include <mutex>

namespace Brevant {

// Recursive so that a helper taking the lock may be called by code already
// holding it.
std::recursive_mutex& getGeoMutex();

// Sets LC_NUMERIC to "C" for the calling thread only; other threads and the
// process-wide locale are untouched. Restores the thread's previous locale.
class BVCNumericLocaleScope {
public:
    BVCNumericLocaleScope();
    ~BVCNumericLocaleScope();
    BVCNumericLocaleScope(const BVCNumericLocaleScope&) = delete;
    BVCNumericLocaleScope& operator=(const BVCNumericLocaleScope&) = delete;

    // False when the C locale could not be made; the thread keeps its locale.
    bool isActive() const { return m_cLocale != locale_t(0); }

private:
    locale_t m_previous = locale_t(0);
    locale_t m_cLocale = locale_t(0);
};

// Holds the geo lock and the C numeric locale for its lifetime.
class BVGeoLockGuard {
public:
    BVGeoLockGuard() : m_lock(getGeoMutex()) {}
    BVGeoLockGuard(const BVGeoLockGuard&) = delete;
    BVGeoLockGuard& operator=(const BVGeoLockGuard&) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    BVCNumericLocaleScope m_locale;
};

} // namespace Brevant
