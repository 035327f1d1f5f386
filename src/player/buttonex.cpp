/*
 * Turns the mouse entering and leaving the button into notifications sent through its paint
 * manager, traces each hover event, and then passes every event on to the ordinary button.
 */
#include "player/buttonex.h"

#include "platform/win32/trace.h"

using namespace DuiLib;

void CButtonEx::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_MOUSEENTER:
        ULVO_TRACEW(L"★★★ UIEVENT_MOUSEENTER.......................");
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_MOUSEENTER, 0, 0, false, true);
        break;
    case UIEVENT_MOUSEHOVER:
        ULVO_TRACEW(L"★★★ UIEVENT_MOUSEHOVER.......................");
        break;
    case UIEVENT_MOUSELEAVE:
        ULVO_TRACEW(L"★★★ UIEVENT_MOUSELEAVE.......................");
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_MOUSELEAVE, 0, 0, false, true);
        break;
    default:
        break;
    }
    // This runs for every event, the three above included, so the button keeps its normal
    // behaviour.
    CButtonUI::DoEvent(event);
}
