/*
 * Produces the fatal failure's text from its status code through getStatusMessage.
 */
#include "viewer/ViewerFatal.h"

namespace Brevant::Viewer {

std::string ViewerFatal::message() const
{
    return getStatusMessage(code);
}

} // namespace Brevant::Viewer
