#pragma once
// CControlUI: the base of every control. A control has a rectangle in its
// window's client area (set by its parent's layout), an outer padding, an
// optional fixed size, colours, a background image, text and user data.
// It paints itself with the window's painter, receives TEventUI events from
// its paint manager and sends notifications through it.
//
// Images are given as descriptions: a file name relative to the skin
// folder (or an absolute path), or key='value' pairs:
//     file='FilePage\VideoType.png' source='0,0,29,29' dest='0,0,25,25'
// source: the part of the image file drawn (default the whole image);
// dest: where it goes, relative to the control's top-left corner (default
// the whole control); corner='l,t,r,b': borders kept unscaled; fade='0..255':
// opacity; mask='#FFFF00FF': colour drawn transparent.

#include "platform/ui/notifypump.h"

class QPainter;

namespace DuiLib {

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, void*);

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual CDuiString GetName() const;
    virtual void SetName(LPCTSTR pstrName);
    virtual LPCTSTR GetClass() const;
    // The control as the named class ("Control", "Label", "Button", ...), or null.
    virtual void* GetInterface(LPCTSTR pstrName);
    virtual UINT GetControlFlags() const;

    // Acts as if clicked; false when the control is hidden or disabled.
    virtual bool Activate();
    CPaintManagerUI* GetManager() const;
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
    CControlUI* GetParent() const;

    virtual CDuiString GetText() const;
    virtual void SetText(LPCTSTR pstrText);

    // Colours are ARGB; 0 means "not set".
    DWORD GetBkColor() const;
    void SetBkColor(DWORD dwBackColor);
    DWORD GetBkColor2() const;
    void SetBkColor2(DWORD dwBackColor);
    LPCTSTR GetBkImage() const;
    void SetBkImage(LPCTSTR pStrImage);
    DWORD GetBorderColor() const;
    void SetBorderColor(DWORD dwBorderColor);
    DWORD GetFocusBorderColor() const;
    void SetFocusBorderColor(DWORD dwBorderColor);
    int GetBorderSize() const;
    void SetBorderSize(int nSize);
    SIZE GetBorderRound() const;
    void SetBorderRound(SIZE cxyRound);
    // Draws an image description over this control; false when the image
    // cannot be loaded. pStrModify holds extra pairs (such as a dest) that
    // override those of the description.
    bool DrawImage(QPainter& painter, LPCTSTR pStrImage, LPCTSTR pStrModify = nullptr);

    // Position, in client coordinates of the window.
    virtual const RECT& GetPos() const;
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetX() const;
    virtual int GetY() const;
    // Outer margins kept free around the control by its parent's layout.
    virtual RECT GetPadding() const;
    virtual void SetPadding(RECT rcPadding);
    // Offset of a floating control from its parent's top-left corner.
    virtual SIZE GetFixedXY() const;
    virtual void SetFixedXY(SIZE szXY);
    // 0 means "take what the layout gives".
    virtual int GetFixedWidth() const;
    virtual void SetFixedWidth(int cx);
    virtual int GetFixedHeight() const;
    virtual void SetFixedHeight(int cy);
    virtual int GetMinWidth() const;
    virtual void SetMinWidth(int cx);
    virtual int GetMaxWidth() const;
    virtual void SetMaxWidth(int cx);
    virtual int GetMinHeight() const;
    virtual void SetMinHeight(int cy);
    virtual int GetMaxHeight() const;
    virtual void SetMaxHeight(int cy);
    // The size the control asks of its parent's layout (0: any).
    virtual SIZE EstimateSize(SIZE szAvailable);

    virtual CDuiString GetToolTip() const;
    virtual void SetToolTip(LPCTSTR pstrText);
    virtual const CDuiString& GetUserData() const;
    virtual void SetUserData(LPCTSTR pstrText);
    virtual UINT_PTR GetTag() const;
    virtual void SetTag(UINT_PTR pTag);

    // Visible only when both its own flag and the one its parent gives it
    // (SetInternVisible) are set.
    virtual bool IsVisible() const;
    virtual void SetVisible(bool bVisible = true);
    virtual void SetInternVisible(bool bVisible = true);
    virtual bool IsEnabled() const;
    virtual void SetEnabled(bool bEnable = true);
    virtual bool IsMouseEnabled() const;
    virtual void SetMouseEnabled(bool bEnable = true);
    virtual bool IsKeyboardEnabled() const;
    virtual void SetKeyboardEnabled(bool bEnable = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();
    virtual bool IsFloat() const;
    virtual void SetFloat(bool bFloat = true);

    // Walks this control (and a container's children) calling Proc; returns
    // the first control for which Proc returns non-null.
    virtual CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags);

    void Invalidate();
    bool IsUpdateNeeded() const;
    void NeedUpdate();
    void NeedParentUpdate();

    // Called once the control has a manager (after SetManager with bInit).
    virtual void Init();
    virtual void DoInit();

    // Event entry: OnEvent delegates first, then DoEvent.
    virtual void Event(TEventUI& event);
    // Default: focus, timers and context menus are handled; every other
    // event goes on to the parent.
    virtual void DoEvent(TEventUI& event);

    virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    // "name=\"value\" name2=\"value2\"" pairs, applied in order.
    CControlUI* ApplyAttributeList(LPCTSTR pstrList);

    virtual void DoPaint(QPainter& painter, const RECT& rcPaint);
    virtual void PaintBkColor(QPainter& painter);
    virtual void PaintBkImage(QPainter& painter);
    virtual void PaintStatusImage(QPainter& painter);
    virtual void PaintText(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);

    CEventSource OnInit;
    CEventSource OnDestroy;
    CEventSource OnEvent;
    CEventSource OnNotify;

protected:
    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    bool m_bUpdateNeeded = true;
    RECT m_rcItem{0, 0, 0, 0};
    RECT m_rcPadding{0, 0, 0, 0};
    SIZE m_cXY{0, 0};
    SIZE m_cxyFixed{0, 0};
    SIZE m_cxyMin{0, 0};
    SIZE m_cxyMax{9999, 9999};
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bSetPos = false;

    CDuiString m_sText;
    CDuiString m_sToolTip;
    CDuiString m_sUserData;
    UINT_PTR m_pTag = 0;

    DWORD m_dwBackColor = 0;
    DWORD m_dwBackColor2 = 0;
    CDuiString m_sBkImage;
    DWORD m_dwBorderColor = 0;
    DWORD m_dwFocusBorderColor = 0;
    int m_nBorderSize = 0;
    SIZE m_cxyBorderRound{0, 0};
};

} // namespace DuiLib
