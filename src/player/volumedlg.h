#pragma once
// CVolumeDlg: the popup with the volume slider "sliderVol". Moving the
// slider sets its tooltip to the value in percent and posts
// WM_PLAYER_SET_VOLUME with the value to the target (the play panel). The
// popup hides when it loses the focus and on Escape; it is made once and
// shown again by the panel's volume button.

#include "platform/ui/uilib.h"

class CVolumeDlg : public DuiLib::WindowImplBase {
public:
    CVolumeDlg() = default;
    ~CVolumeDlg() override = default;

    void SetTarget(HWND hTarget) { m_hTarget = hTarget; }
    HWND GetTarget() const { return m_hTarget; }
    // Screen rectangle where the panel showed the popup last.
    RECT m_rcPopup{0, 0, 0, 0};

    DUI_DECLARE_MESSAGE_MAP()
    void OnClick(DuiLib::TNotifyUI& msg) override;
    virtual void OnWindowInit(DuiLib::TNotifyUI& msg);
    virtual void OnSelectChanged(DuiLib::TNotifyUI& msg);

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"VolumeSlider.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"Volume"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    bool OnVolumeSliderNotify(void* param);

    HWND m_hTarget = nullptr;
};
