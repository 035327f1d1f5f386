/*
 * Sets and reads the title bar's "videoFullPath" label; without that control, setting does nothing
 * and reading gives an empty string.
 */
#include "player/mediatitlewnd.h"

using namespace DuiLib;

void CMediaTitleWnd::SetTitlePath(const CDuiString& path)
{
    if (CControlUI* label = m_PaintManager.FindControl(L"videoFullPath"))
        label->SetText(path.GetString());
}

CDuiString CMediaTitleWnd::GetTitlePath()
{
    CControlUI* label = m_PaintManager.FindControl(L"videoFullPath");
    return label ? label->GetText() : CDuiString();
}
