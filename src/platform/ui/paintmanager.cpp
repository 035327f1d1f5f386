/*
 * Keeps a window's control tree and turns the host widget's Win32-style messages into work on it.
 * MessageHandler first offers each message to the filters, then handles layout, paint, timer,
 * mouse and key messages itself. Each mouse or key message becomes a TEventUI for the control
 * under the mouse, the pressed control or the focused one. Notifications go to the sender's
 * OnNotify and then to each registered notifier, either at once or queued until a kMsgManagerAsync
 * message. Controls removed from the tree are cleared from hover, click, focus, timers and queued
 * notifications. They are deleted on that async message once no handler of the window is still
 * running, which HandlingScope counts.
 */
#include "platform/ui/paintmanager.h"

#include "platform/mfc/stringutils.h"
#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace DuiLib {

using namespace ulvo::ui::detail;
using ulvo::ui::HostWidget;

namespace {

// Set by SetInstance and only handed back by GetInstance here.
HINSTANCE g_instance = nullptr;

// A function-local static, so the path exists on first use from any caller; SetResourcePath stores
// it with forward slashes, as WithSeparator returns it.
CDuiString& resourcePath()
{
    static CDuiString path;
    return path;
}

// Milliseconds of a monotonic clock cut to 32 bits, so it wraps about every 49.7 days; only
// differences between two stamps mean anything.
DWORD timestamp()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Visitor for FindControl: callers take the first non-null return as the result, and a null return
// lets the search go on.
CControlUI* findByName(CControlUI* c, void* data)
{
    return c->GetName() == static_cast<LPCTSTR>(data) ? c : nullptr;
}

CControlUI* findByPoint(CControlUI* c, void* data)
{
    // Hit test on the control's position; PtInRect counts the left and top edges as inside and the
    // right and bottom edges as outside.
    return PtInRect(&c->GetPos(), *static_cast<POINT*>(data)) ? c : nullptr;
}

// Always returns null, so the search never stops early and every visited control lands in the
// vector.
CControlUI* collectAll(CControlUI* c, void* data)
{
    static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
    return nullptr;
}

// index counts down over the controls of the class in visiting order: 0 picks the first, 2 the
// third.
struct ClassSearch {
    LPCTSTR cls;
    int index;
};

CControlUI* findByClass(CControlUI* c, void* data)
{
    auto* s = static_cast<ClassSearch*>(data);
    if (std::wcscmp(c->GetClass(), s->cls) != 0)
        return nullptr;
    // Post-decrement: with index 1, the first match sees 1 and is skipped, and the second sees 0
    // and is returned. A negative index only grows more negative, so it finds nothing.
    return s->index-- == 0 ? c : nullptr;
}

CDuiString lowered(LPCTSTR text)
{
    // A null name becomes empty; lowering makes the default attribute keys case-insensitive.
    CDuiString s(text ? text : L"");
    s.MakeLower();
    return s;
}

// Controls that take the mouse themselves inside a caption area.
bool isInteractive(CControlUI* c)
{
    return c->GetInterface(L"Button") || c->GetInterface(L"Edit") || c->GetInterface(L"Slider") ||
           c->GetInterface(L"ListItem");
}

} // namespace

struct CPaintManagerUI::Impl {
    HWND hwnd = nullptr;
    CControlUI* root = nullptr;
    // Set by NeedUpdate, WM_SIZE and AttachDialog; UpdateLayout clears it only after an actual
    // layout of the root.
    bool updateNeeded = true;
    // True until a new root's first layout, which then sends DUI_MSGTYPE_WINDOWINIT once.
    bool firstLayout = true;
    // True while the root's SetPos runs, so the Invalidate calls made during layout are dropped;
    // UpdateLayout repaints once afterwards.
    bool layouting = false;

    SIZE initSize{0, 0};
    RECT sizeBox{0, 0, 0, 0};
    RECT caption{0, 0, 0, 0};
    SIZE roundCorner{0, 0};
    SIZE minInfo{0, 0};
    SIZE maxInfo{0, 0};
    // In milliseconds; SetHoverTime turns non-positive values into this 400.
    int hoverTime = 400;

    DWORD defaultFontColor = 0xFF000000;
    DWORD defaultDisabledColor = 0xFFA7A6AA;
    TFontInfo defaultFont;
    // Keyed by id; GetFontInfo answers an id missing here with defaultFont.
    std::map<int, TFontInfo> fonts;
    std::map<CDuiString, CDuiString> defaultAttributes;

    // These three pointers only name controls of this tree. ReapObjects nulls each one when its
    // control leaves the tree, so they never point at a deleted control.
    CControlUI* focus = nullptr;
    CControlUI* hover = nullptr;
    CControlUI* click = nullptr;
    // Where the mouse was at the last press or move; stamped on notifications and used for timer,
    // key and leave events.
    POINT lastMouse{0, 0};

    // Not owned; the Add methods refuse null and duplicates, so each filter and notifier appears
    // once.
    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> preFilters;
    std::vector<IMessageFilterUI*> filters;

    struct Timer {
        CControlUI* control;
        UINT id;
        UINT_PTR windowId;
    };
    // Maps a control's own timer id to a window-wide id, so two controls can both use id 1.
    std::vector<Timer> timers;
    // Window timer ids start here and grow by one for each new timer; they are never reused.
    UINT_PTR nextTimerId = 0x10000000;

    // Filled by asynchronous SendNotify and drained on kMsgManagerAsync; ReapObjects nulls the
    // sender of any entry whose control is removed.
    std::vector<TNotifyUI> asyncNotify;
    // Controls already detached from the tree and owned here until kMsgManagerAsync or the
    // destructor deletes them.
    std::vector<CControlUI*> delayedCleanup;
    // Keeps at most one kMsgManagerAsync pending; cleared as soon as it arrives.
    bool asyncPosted = false;

    // How deep this window's message and notification handlers are nested.
    // Shared with the scopes that count it: a handler may destroy the window.
    struct Handling {
        int depth = 0;
        bool managerAlive = true;
    };
    // Shared, so a scope still on the stack after the manager is destroyed reads managerAlive from
    // this block rather than from the freed manager.
    std::shared_ptr<Handling> handling = std::make_shared<Handling>();

    // Every caller checks the result for null before using it.
    HostWidget* host() const { return HostOf(hwnd); }
};

// Counts one message or notification being handled. When the outermost
// ends, the controls removed meanwhile are deleted after the message.
class CPaintManagerUI::HandlingScope {
public:
    explicit HandlingScope(CPaintManagerUI& manager) : manager_(manager), handling_(manager.m->handling)
    {
        ++handling_->depth;
    }
    ~HandlingScope()
    {
        // Only the outermost end posts, and only while the manager lives and something awaits
        // deletion. A kMsgManagerAsync arriving during nested handling skips deletion, and this
        // post brings it back. Example: notify inside paint, depth 2 to 1 posts nothing, then 1 to
        // 0 posts.
        if (--handling_->depth == 0 && handling_->managerAlive && !manager_.m->delayedCleanup.empty())
            manager_.PostAsync();
    }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    CPaintManagerUI& manager_;
    const std::shared_ptr<Impl::Handling> handling_;
};

CPaintManagerUI::CPaintManagerUI() : m(std::make_unique<Impl>()) {}

CPaintManagerUI::~CPaintManagerUI()
{
    // Tells any HandlingScope still on the stack not to touch this manager when it ends.
    m->handling->managerAlive = false;
    for (auto& t : m->timers)
        if (IsWindow(m->hwnd))
            ::KillTimer(m->hwnd, t.windowId);
    m->timers.clear();
    // Moved out first, so a control whose destructor reaches back into the manager cannot change
    // the list being walked.
    auto cleanup = std::move(m->delayedCleanup);
    m->delayedCleanup.clear();
    for (CControlUI* c : cleanup)
        delete c;
    // The root pointer is cleared before the delete, so code run by the tree's destructors finds
    // no root.
    CControlUI* root = m->root;
    m->root = nullptr;
    delete root;
}

// ------------------------------------------------------------------ static

void CPaintManagerUI::SetInstance(HINSTANCE hInst)
{
    g_instance = hInst;
    // Without an application every window made later fails, and says so.
    if (!ulvo::ui::EnsureApplication())
        ULVO_TRACE("SetInstance: no Qt widget application; no window can be made");
}

HINSTANCE CPaintManagerUI::GetInstance() { return g_instance; }

CDuiString CPaintManagerUI::GetInstancePath()
{
    std::error_code ec;
    // Reads the executable's path from /proc/self/exe; any failure gives the relative "./".
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return CDuiString(L"./");
    // When the conversion yields no value the folder is "."; the result always ends with "/".
    const auto folder = ulvo::Utf8ToWideStrict(exe.parent_path().string());
    return CDuiString(folder.value_or(L".") + L"/");
}

CDuiString CPaintManagerUI::GetResourcePath() { return resourcePath(); }

void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath)
{
    CDuiString path(pStrPath ? pStrPath : L"");
    // Backslashes become forward slashes, so "skin\\main" and "skin/main" give the same stored
    // path.
    path.Replace(L'\\', L'/');
    resourcePath() = WithSeparator(path);
}

// ---------------------------------------------------------------- window

void CPaintManagerUI::Init(HWND hWnd)
{
    m->hwnd = hWnd;
    // Passes on a hover time that SetHoverTime may have stored before the window existed.
    if (HostWidget* host = m->host())
        host->setHoverTime(m->hoverTime);
}

HWND CPaintManagerUI::GetPaintWindow() const { return m->hwnd; }
bool CPaintManagerUI::IsUpdateNeeded() const { return m->updateNeeded; }

void CPaintManagerUI::NeedUpdate()
{
    m->updateNeeded = true;
    Invalidate();
}

void CPaintManagerUI::Invalidate()
{
    // Skipped during UpdateLayout, since laying out the root would request many small repaints;
    // one whole update follows the layout.
    if (m->layouting)
        return;
    if (HostWidget* host = m->host())
        host->update();
}

void CPaintManagerUI::Invalidate(const RECT& rcItem)
{
    if (m->layouting)
        return;
    if (HostWidget* host = m->host())
        host->update(ToQRect(rcItem));
}

void CPaintManagerUI::UpdateLayout()
{
    HostWidget* host = m->host();
    if (!host || !m->root)
        return;
    // Lays out only when something asked for it, or once for a new root.
    if (!m->updateNeeded && !m->firstLayout)
        return;
    const RECT rc{0, 0, host->width(), host->height()};
    // A zero-size client returns before updateNeeded is cleared, so a later paint or kMsgLayoutNow
    // retries.
    if (IsRectEmpty(&rc))
        return;
    m->updateNeeded = false;
    m->layouting = true;
    m->root->SetPos(rc, true);
    m->layouting = false;
    host->update();
    // WINDOWINIT is sent synchronously, right after the first real layout, so its handlers see
    // actual positions.
    if (m->firstLayout) {
        m->firstLayout = false;
        SendNotify(m->root, DUI_MSGTYPE_WINDOWINIT, 0, 0, false);
    }
}

SIZE CPaintManagerUI::GetClientSize() const
{
    HostWidget* host = m->host();
    return host ? SIZE{host->width(), host->height()} : SIZE{0, 0};
}

SIZE CPaintManagerUI::GetInitSize() const { return m->initSize; }

void CPaintManagerUI::SetInitSize(int cx, int cy)
{
    m->initSize = SIZE{cx, cy};
    // The size is stored regardless; only positive sizes resize a live window, keeping its
    // position and z-order.
    if (IsWindow(m->hwnd) && cx > 0 && cy > 0)
        ::SetWindowPos(m->hwnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT CPaintManagerUI::GetSizeBox() const { return m->sizeBox; }
void CPaintManagerUI::SetSizeBox(const RECT& rc) { m->sizeBox = rc; }
RECT CPaintManagerUI::GetCaptionRect() const { return m->caption; }
void CPaintManagerUI::SetCaptionRect(const RECT& rc) { m->caption = rc; }
SIZE CPaintManagerUI::GetRoundCorner() const { return m->roundCorner; }

void CPaintManagerUI::SetRoundCorner(int cx, int cy)
{
    m->roundCorner = SIZE{cx, cy};
    if (HostWidget* host = m->host())
        host->setRoundCorner(m->roundCorner);
}

SIZE CPaintManagerUI::GetMinInfo() const { return m->minInfo; }

void CPaintManagerUI::SetMinInfo(int cx, int cy)
{
    m->minInfo = SIZE{cx, cy};
    if (HostWidget* host = m->host())
        host->setMinMaxSize(m->minInfo, m->maxInfo);
}

SIZE CPaintManagerUI::GetMaxInfo() const { return m->maxInfo; }

void CPaintManagerUI::SetMaxInfo(int cx, int cy)
{
    m->maxInfo = SIZE{cx, cy};
    if (HostWidget* host = m->host())
        host->setMinMaxSize(m->minInfo, m->maxInfo);
}

int CPaintManagerUI::GetHoverTime() const { return m->hoverTime; }

void CPaintManagerUI::SetHoverTime(int iTime)
{
    // 0 or a negative value falls back to 400 ms.
    m->hoverTime = iTime > 0 ? iTime : 400;
    if (HostWidget* host = m->host())
        host->setHoverTime(m->hoverTime);
}

DWORD CPaintManagerUI::GetDefaultFontColor() const { return m->defaultFontColor; }
void CPaintManagerUI::SetDefaultFontColor(DWORD c) { m->defaultFontColor = c; }
DWORD CPaintManagerUI::GetDefaultDisabledColor() const { return m->defaultDisabledColor; }
void CPaintManagerUI::SetDefaultDisabledColor(DWORD c) { m->defaultDisabledColor = c; }
const TFontInfo& CPaintManagerUI::GetDefaultFontInfo() const { return m->defaultFont; }

void CPaintManagerUI::SetDefaultFont(LPCTSTR name, int size, bool bold, bool underline, bool italic)
{
    // A null name becomes an empty one; the repaint lets text drawn in the default font pick up
    // the change.
    m->defaultFont = TFontInfo{name ? name : L"", size, bold, underline, italic};
    Invalidate();
}

void CPaintManagerUI::AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic)
{
    m->fonts[id] = TFontInfo{name ? name : L"", size, bold, underline, italic};
    Invalidate();
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const
{
    auto it = m->fonts.find(id);
    // Any id never added, such as -1, gets the default font.
    return it == m->fonts.end() ? m->defaultFont : it->second;
}

int CPaintManagerUI::GetFontCount() const { return static_cast<int>(m->fonts.size()); }

void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList)
{
    // Keyed by the lowered name, so "Button" and "button" share one list; a later call replaces
    // the earlier list.
    m->defaultAttributes[lowered(pStrControlName)] = pStrControlAttrList ? pStrControlAttrList : L"";
}

LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR pStrControlName) const
{
    auto it = m->defaultAttributes.find(lowered(pStrControlName));
    // The pointer stays valid until that entry is replaced.
    return it == m->defaultAttributes.end() ? nullptr : it->second.GetData();
}

// ----------------------------------------------------------------- tree

bool CPaintManagerUI::AttachDialog(CControlUI* pControl)
{
    if (!pControl)
        return false;
    // The old tree is detached now but deleted later, because this call may come from a handler of
    // one of its own controls.
    if (m->root && m->root != pControl) {
        CControlUI* old = m->root;
        m->root = nullptr;
        ReapObjects(old);
        AddDelayedCleanup(old);
    }
    m->root = pControl;
    m->updateNeeded = true;
    m->firstLayout = true;
    // Hands the whole tree to this manager; the root keeps its own parent.
    return InitControls(pControl, nullptr);
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent)
{
    if (!pControl)
        return false;
    // With no parent given, the control's current parent is kept.
    pControl->SetManager(this, pParent ? pParent : pControl->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl)
{
    if (!pControl)
        return;
    std::vector<CControlUI*> all;
    // If nothing was collected, pControl alone is cleared from the references below.
    pControl->FindControl(collectAll, &all, UIFIND_ALL);
    if (all.empty())
        all.push_back(pControl);
    for (CControlUI* c : all) {
        if (m->hover == c)
            m->hover = nullptr;
        if (m->click == c)
            m->click = nullptr;
        if (m->focus == c)
            m->focus = nullptr;
        // Queued notifications from a removed control lose their sender and are skipped on
        // delivery.
        for (auto& msg : m->asyncNotify)
            if (msg.pSender == c)
                msg.pSender = nullptr;
    }
    // Timers of removed controls are killed, so WM_TIMER never reaches a deleted control.
    std::erase_if(m->timers, [&](const Impl::Timer& t) {
        if (std::find(all.begin(), all.end(), t.control) == all.end())
            return false;
        if (IsWindow(m->hwnd))
            ::KillTimer(m->hwnd, t.windowId);
        return true;
    });
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl)
{
    if (!pControl)
        return;
    ReapObjects(pControl);
    // Detached from the manager, so the control stops calling back here.
    pControl->SetManager(this, nullptr, false);
    // Without a live window no kMsgManagerAsync can arrive, so the control is deleted at once.
    if (!IsWindow(m->hwnd)) {
        delete pControl;
        return;
    }
    m->delayedCleanup.push_back(pControl);
    PostAsync();
}

void CPaintManagerUI::PostAsync()
{
    // At most one post at a time, and none for a window that is gone.
    if (!m->asyncPosted && IsWindow(m->hwnd)) {
        m->asyncPosted = true;
        ::PostMessage(m->hwnd, kMsgManagerAsync, 0, 0);
    }
}

// ----------------------------------------------------------------- focus

CControlUI* CPaintManagerUI::GetFocus() const { return m->focus; }

void CPaintManagerUI::SetFocus(CControlUI* pControl)
{
    // The same control again sends no kill or set events.
    if (pControl == m->focus)
        return;
    if (CControlUI* old = m->focus) {
        // focus is cleared before the kill-focus event, so its handler sees no focused control;
        // e.pSender carries the new control, which may be null.
        m->focus = nullptr;
        TEventUI e;
        e.Type = UIEVENT_KILLFOCUS;
        e.pSender = pControl;
        e.dwTimestamp = timestamp();
        old->Event(e);
        SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
    }
    // A null, foreign, hidden or disabled control leaves nothing focused, because the old focus is
    // already gone.
    if (!pControl || pControl->GetManager() != this || !pControl->IsVisible() || !pControl->IsEnabled())
        return;
    m->focus = pControl;
    // The host widget takes keyboard focus for every control except those answering to "Edit".
    if (HostWidget* host = m->host(); host && !pControl->GetInterface(L"Edit"))
        host->setFocus(Qt::OtherFocusReason);
    TEventUI e;
    e.Type = UIEVENT_SETFOCUS;
    e.pSender = pControl;
    e.dwTimestamp = timestamp();
    pControl->Event(e);
    // The SETFOCUS event handler may move the focus elsewhere, and then this notification is not
    // sent.
    if (m->focus == pControl)
        SendNotify(pControl, DUI_MSGTYPE_SETFOCUS);
}

// ---------------------------------------------------------------- timers

bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse)
{
    if (!pControl || !IsWindow(m->hwnd))
        return false;
    // The same control and id restarts the existing window timer with the new interval instead of
    // adding a second one.
    for (auto& t : m->timers)
        if (t.control == pControl && t.id == nTimerID)
            return ::SetTimer(m->hwnd, t.windowId, uElapse, nullptr) != 0;
    // The id is consumed even when SetTimer then fails.
    const UINT_PTR windowId = m->nextTimerId++;
    if (::SetTimer(m->hwnd, windowId, uElapse, nullptr) == 0)
        return false;
    m->timers.push_back(Impl::Timer{pControl, nTimerID, windowId});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID)
{
    for (auto it = m->timers.begin(); it != m->timers.end(); ++it) {
        if (it->control == pControl && it->id == nTimerID) {
            if (IsWindow(m->hwnd))
                ::KillTimer(m->hwnd, it->windowId);
            // erase invalidates the iterator, hence the immediate return.
            m->timers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl)
{
    // Kills every timer of the control, whatever its id.
    std::erase_if(m->timers, [&](const Impl::Timer& t) {
        if (t.control != pControl)
            return false;
        if (IsWindow(m->hwnd))
            ::KillTimer(m->hwnd, t.windowId);
        return true;
    });
}

void CPaintManagerUI::RemoveAllTimers()
{
    for (auto& t : m->timers)
        if (IsWindow(m->hwnd))
            ::KillTimer(m->hwnd, t.windowId);
    m->timers.clear();
}

// --------------------------------------------------------- notifications

bool CPaintManagerUI::AddNotifier(INotifyUI* p)
{
    if (!p || std::find(m->notifiers.begin(), m->notifiers.end(), p) != m->notifiers.end())
        return false;
    m->notifiers.push_back(p);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* p)
{
    return std::erase(m->notifiers, p) > 0;
}

void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync, bool bEnableRepeat)
{
    // Queued messages are stamped too, so they carry the time they were sent, not the time they
    // are delivered.
    Msg.ptMouse = m->lastMouse;
    Msg.dwTimestamp = timestamp();
    if (bAsync) {
        // Without repeat, an already queued message of the same sender and type drops this one.
        // Example: two async notifications of one type from one control before delivery arrive
        // once, with the first one's params.
        if (!bEnableRepeat)
            for (const auto& queued : m->asyncNotify)
                if (queued.pSender == Msg.pSender && queued.sType == Msg.sType)
                    return;
        m->asyncNotify.push_back(Msg);
        PostAsync();
        return;
    }
    // Counts as a handler, so controls removed by a receiver are deleted only after this returns.
    const HandlingScope scope(*this);
    if (Msg.pSender)
        Msg.pSender->OnNotify(&Msg);
    // Walks a copy but skips notifiers removed meanwhile; notifiers added meanwhile start with the
    // next message.
    const auto notifiers = m->notifiers;
    for (INotifyUI* n : notifiers)
        if (std::find(m->notifiers.begin(), m->notifiers.end(), n) != m->notifiers.end())
            n->Notify(Msg);
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam, bool bAsync,
                                 bool bEnableRepeat)
{
    TNotifyUI msg;
    msg.pSender = pControl;
    msg.sType = pstrMessage ? pstrMessage : L"";
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, bAsync, bEnableRepeat);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* p)
{
    if (!p || std::find(m->preFilters.begin(), m->preFilters.end(), p) != m->preFilters.end())
        return false;
    m->preFilters.push_back(p);
    return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* p) { return std::erase(m->preFilters, p) > 0; }

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* p)
{
    if (!p || std::find(m->filters.begin(), m->filters.end(), p) != m->filters.end())
        return false;
    m->filters.push_back(p);
    return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* p) { return std::erase(m->filters, p) > 0; }

// ---------------------------------------------------------------- finding

CControlUI* CPaintManagerUI::GetRoot() const { return m->root; }

CControlUI* CPaintManagerUI::FindControl(POINT pt) const
{
    if (!m->root)
        return nullptr;
    return m->root->FindControl(findByPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const
{
    if (!m->root || !pstrName || !*pstrName)
        return nullptr;
    return m->root->FindControl(findByName, const_cast<wchar_t*>(pstrName), UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const
{
    if (!pParent)
        pParent = m->root;
    if (!pParent)
        return nullptr;
    return pParent->FindControl(findByPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const
{
    if (!pParent)
        pParent = m->root;
    if (!pParent || !pstrName || !*pstrName)
        return nullptr;
    return pParent->FindControl(findByName, const_cast<wchar_t*>(pstrName), UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* pParent, LPCTSTR pstrClass, int iIndex)
{
    if (!pParent)
        pParent = m->root;
    if (!pParent || !pstrClass)
        return nullptr;
    ClassSearch search{pstrClass, iIndex};
    return pParent->FindControl(findByClass, &search, UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::GetHoverControl() const { return m->hover; }

void CPaintManagerUI::RemoveImage(LPCTSTR bitmap)
{
    ForgetImage(ResolveSkinPath(ToQString(bitmap)));
}

// --------------------------------------------------------------- messages

namespace {

// Offers a message to the filters in order until one handles it. Works on a
// copy: a filter may add or remove filters meanwhile.
bool runFilters(std::vector<IMessageFilterUI*> filters, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes)
{
    for (IMessageFilterUI* f : filters) {
        bool handled = false;
        const LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            lRes = r;
            return true;
        }
    }
    return false;
}

TEventUI makeEvent(int type, CControlUI* sender, POINT pt, WPARAM wParam, LPARAM lParam)
{
    TEventUI e;
    e.Type = type;
    e.pSender = sender;
    e.dwTimestamp = timestamp();
    e.ptMouse = pt;
    // The key state is the low word of wParam, and the character is wParam cast to TCHAR; each
    // handler reads only the fields its message fills.
    e.wKeyState = static_cast<WORD>(LOWORD(wParam));
    e.chKey = static_cast<TCHAR>(wParam);
    e.wParam = wParam;
    e.lParam = lParam;
    return e;
}

} // namespace

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes)
{
    const HandlingScope scope(*this);
    return runFilters(m->preFilters, uMsg, wParam, lParam, lRes);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes)
{
    // Before Init, no message is handled.
    if (!m->hwnd)
        return false;
    const HandlingScope scope(*this);
    if (runFilters(m->filters, uMsg, wParam, lParam, lRes))
        return true;
    // Meaningful only for mouse messages, whose lParam holds client coordinates.
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The control of this window under the mouse after the layout is
    // current, or null; the mouse buttons and moves also remember where.
    const auto controlAtMouse = [&](bool remember) -> CControlUI* {
        UpdateLayout();
        if (remember)
            m->lastMouse = pt;
        CControlUI* c = FindControl(pt);
        // A hit control that reports another manager is treated as no control.
        return c && c->GetManager() == this ? c : nullptr;
    };
    // Tells a control of a mouse message at this point.
    const auto sendMouse = [&](int type, CControlUI* c) {
        TEventUI e = makeEvent(type, c, pt, wParam, lParam);
        c->Event(e);
    };
    switch (uMsg) {
    case kMsgLayoutNow:
        UpdateLayout();
        lRes = 0;
        return true;

    case kMsgManagerAsync: {
        // Cleared first, so a post made while this message is handled is not lost.
        m->asyncPosted = false;
        // Within an outer handler (this one counts once), the removed controls
        // wait: the outer one's end posts this message again.
        if (m->handling->depth == 1) {
            auto cleanup = std::move(m->delayedCleanup);
            m->delayedCleanup.clear();
            for (CControlUI* c : cleanup)
                delete c;
        }
        auto pending = std::move(m->asyncNotify);
        m->asyncNotify.clear();
        for (auto& msg : pending) {
            // The sender went away meanwhile: nothing left to tell.
            if (!msg.pSender)
                continue;
            msg.pSender->OnNotify(&msg);
            const auto notifiers = m->notifiers;
            for (INotifyUI* n : notifiers)
                if (std::find(m->notifiers.begin(), m->notifiers.end(), n) != m->notifiers.end())
                    n->Notify(msg);
        }
        lRes = 0;
        return true;
    }

    case WM_PAINT: {
        UpdateLayout();
        HostWidget* host = m->host();
        QPainter* painter = host ? host->currentPainter() : nullptr;
        // With no current painter there is no host paint in progress, so a repaint is requested
        // instead of drawing.
        if (!painter) {
            if (host)
                host->update();
        } else if (m->root) {
            painter->setRenderHint(QPainter::TextAntialiasing, true);
            painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            // Only the rectangle now being painted is handed to the tree.
            m->root->DoPaint(*painter, FromQRect(host->currentPaintRect()));
        }
        lRes = 0;
        return true;
    }

    case WM_SIZE:
        // The focused control hears of the resize; the whole tree is then marked for layout on the
        // next paint.
        if (m->focus) {
            TEventUI e = makeEvent(UIEVENT_WINDOWSIZE, m->focus, pt, wParam, lParam);
            m->focus->Event(e);
        }
        if (m->root)
            m->root->NeedUpdate();
        m->updateNeeded = true;
        Invalidate();
        lRes = 0;
        return true;

    case WM_TIMER:
        // wParam holds the window-wide id, and the control gets its own id back in wParam; an
        // unknown id is left unhandled.
        for (const auto& t : m->timers) {
            if (t.windowId == wParam) {
                TEventUI e = makeEvent(UIEVENT_TIMER, t.control, m->lastMouse, t.id, 0);
                t.control->Event(e);
                lRes = 0;
                return true;
            }
        }
        return false;

    case WM_CLOSE:
        // Closing ends hover with a leave event and drops the press capture; returning false lets
        // the close go on.
        if (CControlUI* hover = m->hover) {
            m->hover = nullptr;
            TEventUI e = makeEvent(UIEVENT_MOUSELEAVE, hover, m->lastMouse, 0, 0);
            hover->Event(e);
        }
        m->click = nullptr;
        return false;

    case WM_MOUSEMOVE: {
        CControlUI* now = controlAtMouse(true);
        // On a hover change, the tooltip is hidden, the old control leaves and the new one enters.
        // hover is nulled before the leave event, so the leave handler sees no hovered control.
        if (now != m->hover) {
            if (HostWidget* host = m->host())
                host->showToolTip(QString());
            if (CControlUI* old = m->hover) {
                m->hover = nullptr;
                sendMouse(UIEVENT_MOUSELEAVE, old);
            }
            m->hover = now;
            if (now)
                sendMouse(UIEVENT_MOUSEENTER, now);
            Invalidate();
        }
        // While a button is held, moves go to the pressed control even outside its bounds, so
        // drags keep working.
        if (CControlUI* target = m->click ? m->click : m->hover)
            sendMouse(UIEVENT_MOUSEMOVE, target);
        return false;
    }

    case WM_MOUSELEAVE:
        if (HostWidget* host = m->host())
            host->showToolTip(QString());
        if (CControlUI* old = m->hover) {
            m->hover = nullptr;
            TEventUI e = makeEvent(UIEVENT_MOUSELEAVE, old, m->lastMouse, wParam, lParam);
            old->Event(e);
            Invalidate();
        }
        return false;

    case WM_MOUSEHOVER:
        if (CControlUI* hover = m->hover) {
            sendMouse(UIEVENT_MOUSEHOVER, hover);
            // The hover handler may change hover, so the tooltip only shows for a control that is
            // still hovered.
            if (m->hover == hover)
                if (HostWidget* host = m->host())
                    host->showToolTip(ToQString(hover->GetToolTip()));
        }
        return false;

    case WM_LBUTTONDOWN: {
        CControlUI* c = controlAtMouse(true);
        if (!c)
            return false;
        if (HostWidget* host = m->host()) {
            const RECT& cap = m->caption;
            // A zero bottom turns the caption off, and right is an inset from the client's right
            // edge. Example: caption {0,0,0,30} on a 400-wide window covers x 0 to 399 and y 0 to
            // 29.
            const bool inCaption = (cap.bottom > 0) && pt.x >= cap.left && pt.x < host->width() - cap.right &&
                                   pt.y >= cap.top && pt.y < cap.bottom;
            // A plain control in the caption drags the window and gets no button event.
            if (inCaption && !isInteractive(c)) {
                host->startSystemMove();
                return false;
            }
        }
        // click is set before SetFocus; if a focus handler removes the control, ReapObjects clears
        // click and no BUTTONDOWN is sent.
        m->click = c;
        c->SetFocus();
        if (m->click == c)
            sendMouse(UIEVENT_BUTTONDOWN, c);
        return false;
    }

    case WM_LBUTTONUP: {
        // The release goes to the pressed control wherever the mouse is now, and it ends the
        // capture.
        m->lastMouse = pt;
        CControlUI* c = m->click;
        if (!c)
            return false;
        m->click = nullptr;
        sendMouse(UIEVENT_BUTTONUP, c);
        return false;
    }

    case WM_LBUTTONDBLCLK: {
        CControlUI* c = controlAtMouse(true);
        if (!c)
            return false;
        // A double click also captures, so the following WM_LBUTTONUP reaches this control.
        m->click = c;
        sendMouse(UIEVENT_DBLCLICK, c);
        return false;
    }

    case WM_RBUTTONDOWN: {
        CControlUI* c = controlAtMouse(true);
        if (!c)
            return false;
        c->SetFocus();
        sendMouse(UIEVENT_RBUTTONDOWN, c);
        return false;
    }

    case WM_MOUSEWHEEL: {
        // The wheel does not move lastMouse.
        CControlUI* c = controlAtMouse(false);
        if (!c)
            return false;
        sendMouse(UIEVENT_SCROLLWHEEL, c);
        return false;
    }

    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
        // Keys go only to the focused control; returning false leaves them to default handling as
        // well.
        CControlUI* c = m->focus;
        if (!c)
            return false;
        const int type = uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : uMsg == WM_KEYUP ? UIEVENT_KEYUP : UIEVENT_CHAR;
        TEventUI e = makeEvent(type, c, m->lastMouse, wParam, lParam);
        c->Event(e);
        return false;
    }

    default:
        return false;
    }
}

// ----------------------------------------------------------------- render

SIZE CRenderEngine::GetTextSize(CPaintManagerUI* pManager, LPCTSTR pstrText, int iFont, UINT uStyle)
{
    // Empty text, or no application to measure with, measures as 0 by 0.
    if (!pstrText || !*pstrText || !ulvo::ui::EnsureApplication())
        return SIZE{0, 0};
    // Used when no manager is given: a default-constructed font info.
    const TFontInfo fallback;
    const QFontMetrics metrics(MakeFont(pManager ? pManager->GetFontInfo(iFont) : fallback));
    QString text = ToQString(pstrText);
    // CRLF counts as one line break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (uStyle & DT_SINGLELINE) {
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Single line: breaks become spaces, the width is the advance of the whole text, and the
        // height is one line.
        return SIZE{metrics.horizontalAdvance(text), metrics.height()};
    }
    // Without a wrap flag only the explicit breaks split lines; the width is the widest line and
    // the height covers all lines.
    const QRect r = metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text);
    return SIZE{r.width(), r.height()};
}

} // namespace DuiLib
