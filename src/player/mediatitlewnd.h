#pragma once
// CMediaTitleWnd: the player's title bar; shows the path of the video in
// the label "videoFullPath".

#include "platform/ui/uilib.h"

class CMediaTitleWnd : public DuiLib::WindowImplBase {
public:
    ~CMediaTitleWnd() override = default;
    void SetTitlePath(const DuiLib::CDuiString& path);
    DuiLib::CDuiString GetTitlePath();

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"MediaTitle.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CMediaTitleWnd"; }
};
