/*
 * Keeps one replaceable process-wide fatal handler; reportFatal calls it, or shows the warning box
 * and exits when none is installed, and a handler that returns lets its caller continue.
 */
#include "viewer/window/FatalErrorHandler.h"

#include <QMessageBox>
#include <QString>

#include <cstdlib>
#include <utility>

namespace Brevant::Viewer {

namespace {

FatalHandler& currentHandler()
{
    // Function-local static, starting empty.
    static FatalHandler handler;
    return handler;
}

} // namespace

FatalHandler setFatalHandler(FatalHandler handler)
{
    return std::exchange(currentHandler(), std::move(handler));
}

void reportFatal(const ViewerFatal& fatal)
{
    if (const FatalHandler& handler = currentHandler())
        handler(fatal);
    else
        showFatalAndExit(fatal);
}

void showFatalAndExit(const ViewerFatal& fatal)
{
    QMessageBox::warning(nullptr, QString::fromLocal8Bit(fatal.caption),
                         QString::fromLocal8Bit(fatal.message()));
    std::exit(1);
}

} // namespace Brevant::Viewer
