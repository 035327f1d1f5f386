/*
 * Gives the option control a double-click notification while keeping its normal option behaviour.
 */
#include "app/optionuiex.h"

using namespace DuiLib;

COptionUIEx::~COptionUIEx() = default;

void COptionUIEx::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_DBLCLICK && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_DBCLICKOPTION, 0, 0, false, true);
    CButtonUI::DoEvent(event);
}
