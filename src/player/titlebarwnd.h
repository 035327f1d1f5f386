#pragma once
// CTitleBarWnd: a title bar window that shows a path in one label of its
// skin. The derived windows name the skin and the label.

#include "platform/ui/uilib.h"

class CTitleBarWnd : public DuiLib::WindowImplBase {
public:
    ~CTitleBarWnd() override = default;
    void SetTitlePath(const DuiLib::CDuiString& path);
    DuiLib::CDuiString GetTitlePath();

protected:
    CTitleBarWnd(const wchar_t* skinFile, const wchar_t* className, const wchar_t* label)
        : m_skinFile(skinFile), m_className(className), m_label(label)
    {
    }

    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(m_skinFile); }
    LPCTSTR GetWindowClassName() const override { return m_className; }

private:
    const wchar_t* m_skinFile;
    const wchar_t* m_className;
    const wchar_t* m_label;
};
