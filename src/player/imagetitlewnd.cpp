/*
 * Sets and reads the path label. Without an "ImageFullPath" control, setting does nothing and
 * reading returns an empty string.
 */
#include "player/imagetitlewnd.h"

using namespace DuiLib;

void CImageTitleWnd::SetTitlePath(const CDuiString& text)
{
    if (CControlUI* label = m_PaintManager.FindControl(L"ImageFullPath"))
        label->SetText(text.GetString());
}

CDuiString CImageTitleWnd::GetTitlePath()
{
    CControlUI* label = m_PaintManager.FindControl(L"ImageFullPath");
    return label ? label->GetText() : CDuiString();
}
