#pragma once
// CEdgeButtonWnd: a popup with one button, shown at an edge of the video or
// picture, whose click asks the target window for a step (previous or next
// file). It hides when it loses the focus. The derived windows name the
// skin, the button and the message.

#include "platform/ui/uilib.h"

class CEdgeButtonWnd : public DuiLib::WindowImplBase {
public:
    ~CEdgeButtonWnd() override = default;
    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    struct Kind {
        const wchar_t* skinFile;
        const wchar_t* className;
        // The button in the skin whose click is the request.
        const wchar_t* button;
        UINT message;
        // Sent: handled before the click returns; posted otherwise.
        bool sent;
    };
    explicit CEdgeButtonWnd(const Kind& kind) : m_kind(kind) {}

    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(m_kind.skinFile); }
    LPCTSTR GetWindowClassName() const override { return m_kind.className; }
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    Kind m_kind;
    HWND m_hTarget = nullptr;
};
