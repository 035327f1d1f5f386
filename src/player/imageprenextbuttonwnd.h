#pragma once
// CImagePreButtonWnd and CImageNextButtonWnd: the popups at the picture's
// left and right edge that ask the target (the viewer) for the previous or
// next picture of the folder. The next button's request is handled before
// its click returns, the previous button's after it. Each hides when it
// loses the focus.

#include "platform/ui/uilib.h"

class CImagePreButtonWnd : public DuiLib::WindowImplBase {
public:
    ~CImagePreButtonWnd() override = default;
    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImagePreButtonWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImagePreButtonWnd"; }
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    HWND m_hTarget = nullptr;
};

class CImageNextButtonWnd : public DuiLib::WindowImplBase {
public:
    ~CImageNextButtonWnd() override = default;
    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImageNextButtonWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImageNextButtonWnd"; }
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    HWND m_hTarget = nullptr;
};
