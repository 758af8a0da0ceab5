#include "j2k/J2KStatus.h"

namespace Brevant::J2KStatus {

BV_STATUS withText(BV_STATUS code, const char* text)
{
    BVStatusData::push(code);
    // The codec error's message has a place for the text; the others show it as detail.
    if (code == codecError)
        BVStatusData::addString(text);
    else
        BVStatusData::setText(code, text);
    return code;
}

} // namespace Brevant::J2KStatus
