// kvview: the Korvid example viewer. Shows one image file, named on the
// command line, chosen with File > Open or dropped on the window.
//
// With KVVIEW_SNAPSHOT naming a file, the first view is saved there as PNG
// and the program ends; with QT_QPA_PLATFORM=offscreen this needs no display.
// Without a screen to show them on, failures are printed instead of boxed.

#include "viewer/StartupNotices.h"
#include "viewer/ViewerSettings.h"
#include "viewer/window/KorvidApp.h"
#include "viewer/window/FatalErrorHandler.h"
#include "viewer/window/KorvidView.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace Brevant::Viewer;

namespace {

QtMessageHandler g_nextHandler = nullptr;

// Qt's notices that come with every start stay off the user's terminal.
void dropStartupNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg &&
        isHarmlessStartupNotice(message.toStdString()))
        return;
    if (g_nextHandler)
        g_nextHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    g_nextHandler = qInstallMessageHandler(dropStartupNotices);

    // Options first, before any window: usage errors end the program here.
    ViewerSettings settings;
    if (argc > 1 && !parseViewerOptions(argc, argv, settings))
        return 1;

    // Qt sees only the program name; every argument was ours.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // Qt switches to the user's locale; printed numbers keep the '.'.
    std::setlocale(LC_NUMERIC, "C");

    const QByteArray snapshot = qgetenv("KVVIEW_SNAPSHOT");
    // Nobody could close a message box here: failures go to stderr.
    if (!snapshot.isEmpty() || QGuiApplication::platformName() == QStringLiteral("offscreen"))
        setFatalHandler([](const ViewerFatal& fatal) {
            std::fprintf(stderr, "kvview: %s: %s\n", fatal.caption.c_str(), fatal.message().c_str());
            std::exit(1);
        });

    CKorvidApp korvid(std::move(settings));
    if (!korvid.InitInstance())
        return 1;

    if (!snapshot.isEmpty()) {
        // After the events the first view caused (show, size, paint).
        QTimer::singleShot(0, &app, [&korvid, &snapshot] {
            CKorvidView* view = korvid.GetView();
            // The whole first view, not what the tiles read so far show.
            if (view)
                view->finishTiles();
            const bool saved = view && view->grab().save(QFile::decodeName(snapshot), "PNG");
            if (!saved)
                std::fprintf(stderr, "kvview: cannot write %s\n", snapshot.constData());
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
