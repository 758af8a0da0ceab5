/*
 * Supplies one function-local recursive mutex shared by the whole process. It also supplies a
 * scope object that switches only the calling thread to a C numeric locale with uselocale and
 * switches it back on destruction.
 */
#include "core/GeoLock.h"

namespace Brevant {

std::recursive_mutex& getGeoMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

BVCNumericLocaleScope::BVCNumericLocaleScope()
{
    // Start from the thread's current locale so only LC_NUMERIC changes.
    locale_t current = uselocale(locale_t(0));
    locale_t base = duplocale(current);
    if (base == locale_t(0))
        return;
    // On success newlocale takes over base. On failure base is still owned here and must be freed.
    m_cLocale = newlocale(LC_NUMERIC_MASK, "C", base);
    if (m_cLocale == locale_t(0)) {
        freelocale(base);
        return;
    }
    m_previous = uselocale(m_cLocale);
}

BVCNumericLocaleScope::~BVCNumericLocaleScope()
{
    if (m_cLocale == locale_t(0))
        return;
    uselocale(m_previous);
    freelocale(m_cLocale);
}

} // namespace Brevant
