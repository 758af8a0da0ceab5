#include "viewer/window/KorvidDoc.h"

#include "viewer/window/FatalErrorHandler.h"
#include "viewer/window/KorvidView.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace Brevant::Viewer {

CKorvidDoc::CKorvidDoc(ViewerSettings settings) : m_core(std::move(settings)) {}

CKorvidDoc::~CKorvidDoc()
{
    for (CKorvidView* view : m_views)
        view->detachDocument();
}

bool CKorvidDoc::OnOpenDocument(const QString& path)
{
    // No view may be reading from the pipeline while it is replaced.
    for (CKorvidView* view : m_views)
        view->stopBackgroundWork();
    // The library takes paths in the native encoding.
    const KorvidDocCore::OpenResult result = m_core.openDocument(QFile::encodeName(path).toStdString());
    m_pathName = result.ok ? path : QString();
    // Views drop what they show of the old pipeline before anything else
    // happens, also when the open failed.
    UpdateAllViews(kHintNewPipeline);
    if (result.fatal)
        reportFatal(*result.fatal);
    return result.ok;
}

void CKorvidDoc::UpdateAllViews(int hint)
{
    for (CKorvidView* view : m_views)
        view->OnUpdate(hint);
}

void CKorvidDoc::AddView(CKorvidView* view)
{
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CKorvidDoc::RemoveView(CKorvidView* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

} // namespace Brevant::Viewer
