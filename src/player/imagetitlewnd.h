#pragma once
// CImageTitleWnd: the photo viewer's title bar; shows the picture's path in
// the label "ImageFullPath".

#include "platform/ui/uilib.h"

class CImageTitleWnd : public DuiLib::WindowImplBase {
public:
    ~CImageTitleWnd() override = default;
    void SetTitlePath(const DuiLib::CDuiString& text);
    DuiLib::CDuiString GetTitlePath();

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImageTitle.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImageTitleWnd"; }
};
