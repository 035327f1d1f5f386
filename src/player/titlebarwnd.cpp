/*
 * Writes and reads the text of the skin control named m_label; if that control is missing, writing
 * does nothing and reading returns an empty string.
 */
#include "player/titlebarwnd.h"

using namespace DuiLib;

void CTitleBarWnd::SetTitlePath(const CDuiString& path)
{
    if (CControlUI* label = m_PaintManager.FindControl(m_label))
        label->SetText(path.GetString());
}

CDuiString CTitleBarWnd::GetTitlePath()
{
    CControlUI* label = m_PaintManager.FindControl(m_label);
    return label ? label->GetText() : CDuiString();
}
