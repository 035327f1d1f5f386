#pragma once
// Skin files: XML markup describing a window and its controls.
//
//     <Window size="800,600" caption="0,0,0,36">
//       <Font id="0" name="DejaVu Sans" size="13" default="true"/>
//       <Default name="Button" value="textcolor=&quot;#FF333333&quot;"/>
//       <VerticalLayout bkcolor="#FFF5F6F8">
//         <Label name="title" text="Hello" height="36" font="0"/>
//         <Include source="page.xml"/>
//       </VerticalLayout>
//     </Window>
//
// The root may also be a control (a row or tile layout). Tags the toolkit
// does not know go to the builder callback. File names are relative to the
// resource path (CPaintManagerUI::GetResourcePath) unless absolute; '\' and
// '/' both separate folders.
//
// A builder keeps the markup it parsed: after the first Create from a
// file, Create without a file builds more copies from the kept markup.

#include "platform/ui/control.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DuiLib {

class CMarkupNode {
public:
    CDuiString GetName() const { return m_name; }
    // Empty when absent.
    CDuiString GetAttributeValue(LPCTSTR name) const;
    bool HasAttribute(LPCTSTR name) const;
    const std::vector<std::pair<CDuiString, CDuiString>>& GetAttributes() const { return m_attributes; }
    const std::vector<CMarkupNode>& GetChildren() const { return m_children; }
    int GetLine() const { return m_line; }

private:
    friend class CMarkup;
    CDuiString m_name;
    std::vector<std::pair<CDuiString, CDuiString>> m_attributes;
    std::vector<CMarkupNode> m_children;
    int m_line = 0;
};

class CMarkup {
public:
    // Parses markup text.
    [[nodiscard]] bool Load(LPCTSTR pstrXML);
    // Parses a file (relative to the resource path unless absolute).
    [[nodiscard]] bool LoadFromFile(LPCTSTR pstrFilename);
    void Release();
    bool IsValid() const;
    CDuiString GetLastErrorMessage() const;
    const CMarkupNode* GetRoot() const;

private:
    [[nodiscard]] bool Parse(const std::string& bytes, const CDuiString& origin);
    std::unique_ptr<CMarkupNode> m_root;
    CDuiString m_sError;
};

class CDialogBuilder {
public:
    // Parses xml (a file name, or markup text starting with '<') and builds
    // its controls; type is accepted for compatibility and ignored. With a
    // manager, the skin's fonts and default attributes are added to it, and
    // the window attributes (size, caption, ...) apply when the manager has
    // no controls yet. With a parent container the built controls are added
    // to it. Returns the root control, or null (traced) on failure.
    CControlUI* Create(STRINGorID xml, LPCTSTR type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // Builds again from the kept markup.
    CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                       CControlUI* pParent = nullptr);
    CMarkup* GetMarkup();
    CDuiString GetLastErrorMessage() const;

private:
    CControlUI* Parse(const CMarkupNode& parent, CControlUI* pParent, CPaintManagerUI* pManager, int depth);
    CControlUI* CreateControl(const CDuiString& tag) const;

    CMarkup m_xml;
    IDialogBuilderCallback* m_pCallback = nullptr;
};

} // namespace DuiLib
