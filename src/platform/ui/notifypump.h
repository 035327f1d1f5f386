#pragma once
// Notification maps and event delegates.
//
// A window declares a map from notification type (and optionally sender
// name) to a member handler:
//
//     class CMyWnd : public WindowImplBase {
//         DUI_DECLARE_MESSAGE_MAP()
//         void OnWindowInit(TNotifyUI& msg);
//     };
//     DUI_BEGIN_MESSAGE_MAP(CMyWnd, WindowImplBase)
//         DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
//         DUI_ON_CLICK_CTRNAME(L"okbtn", OnOk)
//     DUI_END_MESSAGE_MAP()
//
// CNotifyPump::NotifyPump walks the class's map and then its base maps; the
// first entry whose type matches and whose name is empty or equal to the
// sender's name handles the notification.
//
// Controls carry event sources (OnNotify, OnEvent, OnInit, OnDestroy) to
// which a window adds member functions with MakeDelegate:
//     slider->OnNotify += MakeDelegate(this, &CMyWnd::OnSliderNotify);
// where the handler is bool OnSliderNotify(void* param) and param points to
// the TNotifyUI (or TEventUI, or the control for OnInit/OnDestroy).

#include "platform/ui/uidefs.h"

#include <cstring>
#include <functional>
#include <vector>

namespace DuiLib {

class CNotifyPump;
// Calls one handler of the window behind the pump.
using DUI_PMSG = void (*)(CNotifyPump*, TNotifyUI&);

struct DUI_MSGMAP_ENTRY {
    LPCTSTR sMsgType;
    LPCTSTR sCtrlName;
    DUI_PMSG pfn;
};

struct DUI_MSGMAP {
    const DUI_MSGMAP* (*pfnGetBaseMap)();
    const DUI_MSGMAP_ENTRY* lpEntries;
};

class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
    // Dispatches msg through the maps; false when no entry matched.
    bool NotifyPump(TNotifyUI& msg);

    static const DUI_MSGMAP* GetThisMessageMap();
    virtual const DUI_MSGMAP* GetMessageMap() const;
};

} // namespace DuiLib

#define DUI_DECLARE_MESSAGE_MAP()                              \
public:                                                        \
    static const ::DuiLib::DUI_MSGMAP* GetThisMessageMap();    \
    const ::DuiLib::DUI_MSGMAP* GetMessageMap() const override;

#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const ::DuiLib::DUI_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::DuiLib::DUI_MSGMAP* theClass::GetThisMessageMap()                                \
    {                                                                                       \
        using DuiMapClass = theClass;                                                       \
        using DuiMapBase = baseClass;                                                       \
        static const ::DuiLib::DUI_MSGMAP_ENTRY entries[] = {

#define DUI_ON_MSGTYPE(msgtype, memberFxn) DUI_ON_MSGTYPE_CTRNAME(msgtype, L"", memberFxn)
#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn)                                              \
    {msgtype, ctrname, [](::DuiLib::CNotifyPump* pump, ::DuiLib::TNotifyUI& msg) {                       \
         static_cast<DuiMapClass*>(pump)->memberFxn(msg);                                               \
     }},
#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) \
    DUI_ON_MSGTYPE_CTRNAME(::DuiLib::DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) \
    DUI_ON_MSGTYPE_CTRNAME(::DuiLib::DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)

#define DUI_END_MESSAGE_MAP()                                                   \
        {nullptr, nullptr, nullptr}};                                           \
        static const ::DuiLib::DUI_MSGMAP map = {&DuiMapBase::GetThisMessageMap, entries}; \
        return &map;                                                            \
    }

namespace DuiLib {

// A callable handler of an event source: a member function of an object or
// a free function, returning false to report that it vetoes the event.
class CDelegate {
public:
    template <class O, class T>
    CDelegate(O* object, bool (T::*fn)(void*))
        : m_call([object, fn](void* param) { return (static_cast<T*>(object)->*fn)(param); })
    {
    }
    explicit CDelegate(bool (*fn)(void*)) : m_call(fn) {}

    bool operator()(void* param) const { return m_call(param); }

private:
    std::function<bool(void*)> m_call;
};

template <class O, class T>
CDelegate MakeDelegate(O* object, bool (T::*fn)(void*))
{
    return CDelegate(object, fn);
}
inline CDelegate MakeDelegate(bool (*fn)(void*)) { return CDelegate(fn); }

class CEventSource {
public:
    void operator+=(const CDelegate& d) { m_delegates.push_back(d); }
    explicit operator bool() const { return !m_delegates.empty(); }
    // Calls every delegate in order; false when one returned false.
    bool operator()(void* param) const;

private:
    std::vector<CDelegate> m_delegates;
};

} // namespace DuiLib
