#pragma once
// CPreButtonWnd and CNextButtonWnd: the popups at the left and right edge
// of the video that ask the target (the player window) for the previous or
// next video of the folder. Each hides when it loses the focus.

#include "platform/ui/uilib.h"

class CPreButtonWnd : public DuiLib::WindowImplBase {
public:
    ~CPreButtonWnd() override = default;
    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"PreButtonWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CPreButtonWnd"; }
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    HWND m_hTarget = nullptr;
};

class CNextButtonWnd : public DuiLib::WindowImplBase {
public:
    ~CNextButtonWnd() override = default;
    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"NextButtonWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CNextButtonWnd"; }
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    HWND m_hTarget = nullptr;
};
