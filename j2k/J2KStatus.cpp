#include "j2k/J2KStatus.h"

namespace Brevant::J2KStatus {

BV_STATUS withText(BV_STATUS code, const char* text)
{
    BVStatusData::push(code);
    BVStatusData::addString(text);
    return code;
}

} // namespace Brevant::J2KStatus
