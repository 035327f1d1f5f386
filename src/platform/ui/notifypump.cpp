/*
 * Dispatches notifications through a pump's message maps and fans events out to delegates.
 * NotifyPump starts at the most derived class's map and follows each pfnGetBaseMap to the bases.
 * The first entry whose type matches, and whose name is empty or equal to the sender's, handles
 * the notification. CEventSource calls every delegate, even after one returns false.
 */
#include "platform/ui/notifypump.h"

#include "platform/ui/control.h"

namespace DuiLib {

const DUI_MSGMAP* CNotifyPump::GetThisMessageMap()
{
    // The terminating entry alone, so the base pump matches nothing, and its null base getter ends
    // the walk.
    static const DUI_MSGMAP_ENTRY entries[] = {{nullptr, nullptr, nullptr}};
    static const DUI_MSGMAP map = {nullptr, entries};
    return &map;
}

const DUI_MSGMAP* CNotifyPump::GetMessageMap() const { return GetThisMessageMap(); }

bool CNotifyPump::NotifyPump(TNotifyUI& msg)
{
    const CDuiString sender = msg.pSender ? msg.pSender->GetName() : CDuiString();
    for (const DUI_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const DUI_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            if (msg.sType != e->sMsgType)
                continue;
            if (e->sCtrlName && *e->sCtrlName && sender != e->sCtrlName)
                continue;
            e->pfn(this, msg);
            return true;
        }
        // Also stops on a map whose base getter returns itself, which would otherwise loop
        // forever.
        if (map->pfnGetBaseMap == nullptr || map->pfnGetBaseMap() == map)
            break;
    }
    return false;
}

bool CEventSource::operator()(void* param) const
{
    bool result = true;
    // A copy: a handler may add delegates while running.
    const auto delegates = m_delegates;
    for (const auto& d : delegates)
        if (!d(param))
            result = false;
    return result;
}

} // namespace DuiLib
