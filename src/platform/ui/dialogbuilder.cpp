/*
 * Loads skin XML into a tree of CMarkupNode and turns that tree into controls. CMarkup parses
 * inline text or a file with QXmlStreamReader, keeping each element's name, line and attributes in
 * order. CDialogBuilder::Create loads the markup and, for a Window root, gives its fonts, default
 * attribute lists and window attributes to the paint manager. Parse then walks the nodes depth
 * first: it creates each control from the built-in table or the callback, builds its children,
 * applies the manager's defaults and then its own attributes, and adds it to the parent container.
 * Include elements load another skin with a fresh builder that shares the callback, and a depth
 * count stops endless self-inclusion.
 */
#include "platform/ui/dialogbuilder.h"

#include "platform/ui/container.h"
#include "platform/ui/controls.h"
#include "platform/ui/detail.h"
#include "platform/ui/list.h"
#include "platform/ui/paintmanager.h"
#include "platform/win32/trace.h"

#include <QFile>
#include <QXmlStreamReader>

#include <functional>

namespace DuiLib {

using namespace ulvo::ui::detail;

namespace {

// Includes may not nest deeper than this (a skin including itself).
constexpr int kMaxDepth = 64;

// Converts to UTF-8 for the %s arguments of trace messages.
std::string utf8(const CDuiString& s) { return ToQString(s).toUtf8().toStdString(); }

} // namespace

// ----------------------------------------------------------------- markup

CDuiString CMarkupNode::GetAttributeValue(LPCTSTR name) const
{
    // A missing attribute gives an empty string, the same as an empty value; HasAttribute tells
    // the two apart.
    for (const auto& [n, v] : m_attributes)
        if (n == name)
            return v;
    return CDuiString();
}

bool CMarkupNode::HasAttribute(LPCTSTR name) const
{
    for (const auto& [n, v] : m_attributes)
        if (n == name)
            return true;
    return false;
}

bool CMarkup::Load(LPCTSTR pstrXML)
{
    // The wide text is re-encoded as UTF-8 bytes, and "<markup>" names the origin in error
    // messages.
    const QByteArray bytes = ToQString(pstrXML).toUtf8();
    return Parse(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), CDuiString(L"<markup>"));
}

bool CMarkup::LoadFromFile(LPCTSTR pstrFilename)
{
    // Release comes first, so a failed open leaves no old tree behind and the error describes this
    // file.
    Release();
    const QString path = ResolveSkinPath(ToQString(pstrFilename));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_sError = FromQString(QStringLiteral("cannot open skin file '%1': %2").arg(path, file.errorString()));
        ULVO_TRACE("%s", utf8(m_sError).c_str());
        return false;
    }
    const QByteArray bytes = file.readAll();
    return Parse(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), FromQString(path));
}

bool CMarkup::Parse(const std::string& bytes, const CDuiString& origin)
{
    Release();
    QXmlStreamReader reader(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The tree is built in a local root and moved into m_root only on success, so a failed parse
    // leaves IsValid false.
    auto root = std::make_unique<CMarkupNode>();
    std::vector<CMarkupNode*> stack;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            CMarkupNode* node;
            if (stack.empty()) {
                if (haveRoot)
                    break; // a second root element: reported below
                haveRoot = true;
                node = root.get();
            } else {
                // The stack holds the open elements; each new element is appended to the children
                // of the innermost one.
                stack.back()->m_children.emplace_back();
                node = &stack.back()->m_children.back();
            }
            node->m_name = FromQString(reader.name().toString());
            // The line is kept for the builder's trace messages.
            node->m_line = static_cast<int>(reader.lineNumber());
            for (const auto& a : reader.attributes())
                node->m_attributes.emplace_back(FromQString(a.name().toString()), FromQString(a.value().toString()));
            stack.push_back(node);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty())
                stack.pop_back();
        }
    }
    if (reader.hasError() || !haveRoot) {
        const QString why = reader.hasError() ? reader.errorString() : QStringLiteral("no root element");
        m_sError = FromQString(QStringLiteral("skin '%1' line %2: %3")
                                   .arg(ToQString(origin))
                                   .arg(reader.lineNumber())
                                   .arg(why));
        ULVO_TRACE("%s", utf8(m_sError).c_str());
        return false;
    }
    m_root = std::move(root);
    return true;
}

void CMarkup::Release()
{
    m_root.reset();
    m_sError.Empty();
}

bool CMarkup::IsValid() const { return m_root != nullptr; }
CDuiString CMarkup::GetLastErrorMessage() const { return m_sError; }
const CMarkupNode* CMarkup::GetRoot() const { return m_root.get(); }

// ---------------------------------------------------------------- builder

CControlUI* CDialogBuilder::Create(STRINGorID xml, LPCTSTR, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent)
{
    const LPCTSTR text = xml.m_lpstr;
    // An empty or missing skin builds nothing.
    if (!text || !*text) {
        ULVO_TRACE("CDialogBuilder: no skin given");
        return nullptr;
    }
    // Text starting with '<' is inline XML; anything else is a file name.
    const bool ok = *text == L'<' ? m_xml.Load(text) : m_xml.LoadFromFile(text);
    if (!ok)
        return nullptr;
    return Create(pCallback, pManager, pParent);
}

CMarkup* CDialogBuilder::GetMarkup() { return &m_xml; }
CDuiString CDialogBuilder::GetLastErrorMessage() const { return m_xml.GetLastErrorMessage(); }

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager, CControlUI* pParent)
{
    // The callback is kept for Parse and for builders created for Include.
    m_pCallback = pCallback;
    const CMarkupNode* root = m_xml.GetRoot();
    if (!root)
        return nullptr;

    if (root->GetName() == L"Window") {
        if (pManager) {
            // A manager that has no root yet is building its own window, as opposed to building
            // rows later.
            const bool ownWindow = pManager->GetRoot() == nullptr;
            for (const CMarkupNode& node : root->GetChildren()) {
                if (node.GetName() == L"Font") {
                    const bool hasId = node.HasAttribute(L"id");
                    // A font without an id takes the next index: with no fonts yet, two fonts
                    // without ids get 0 and 1.
                    const int id = hasId ? ParseInt(node.GetAttributeValue(L"id")) : pManager->GetFontCount();
                    const CDuiString name = node.GetAttributeValue(L"name");
                    // A missing size defaults to 12, while a size that is present but not a number
                    // reads as 0.
                    const int size = node.HasAttribute(L"size") ? ParseInt(node.GetAttributeValue(L"size")) : 12;
                    const bool bold = ParseBool(node.GetAttributeValue(L"bold"));
                    const bool underline = ParseBool(node.GetAttributeValue(L"underline"));
                    const bool italic = ParseBool(node.GetAttributeValue(L"italic"));
                    pManager->AddFont(id, name, size, bold, underline, italic);
                    if (ParseBool(node.GetAttributeValue(L"default")))
                        pManager->SetDefaultFont(name, size, bold, underline, italic);
                } else if (node.GetName() == L"Default") {
                    pManager->AddDefaultAttributeList(node.GetAttributeValue(L"name"), node.GetAttributeValue(L"value"));
                }
            }
            // Window attributes belong to the window's own skin, not to
            // rows built later with the same manager.
            if (ownWindow) {
                for (const auto& [name, value] : root->GetAttributes()) {
                    SIZE sz;
                    RECT rc;
                    // A malformed size or rect is skipped silently. The two colours are always
                    // set, becoming 0 when malformed.
                    if (name == L"size" && ParseSize(value, sz))
                        pManager->SetInitSize(sz.cx, sz.cy);
                    else if (name == L"caption" && ParseRect(value, rc))
                        pManager->SetCaptionRect(rc);
                    else if (name == L"sizebox" && ParseRect(value, rc))
                        pManager->SetSizeBox(rc);
                    else if (name == L"roundcorner" && ParseSize(value, sz))
                        pManager->SetRoundCorner(sz.cx, sz.cy);
                    else if (name == L"mininfo" && ParseSize(value, sz))
                        pManager->SetMinInfo(sz.cx, sz.cy);
                    else if (name == L"maxinfo" && ParseSize(value, sz))
                        pManager->SetMaxInfo(sz.cx, sz.cy);
                    else if (name == L"defaultfontcolor")
                        pManager->SetDefaultFontColor(ParseColor(value));
                    else if (name == L"disabledfontcolor")
                        pManager->SetDefaultDisabledColor(ParseColor(value));
                }
            }
        }
        // Depth 0 builds the Window's children; the Window element itself is not a control.
        return Parse(*root, pParent, pManager, 0);
    }
    // A control at the root (row and tile layouts).
    return Parse(*root, pParent, pManager, -1);
}

CControlUI* CDialogBuilder::CreateControl(const CDuiString& tag) const
{
    // The table is built once. "Text" also makes a CLabelUI.
    static const std::vector<std::pair<const wchar_t*, std::function<CControlUI*()>>> builtins = {
        {L"Control", [] { return new CControlUI; }},
        {L"Container", [] { return new CContainerUI; }},
        {L"VerticalLayout", [] { return new CVerticalLayoutUI; }},
        {L"HorizontalLayout", [] { return new CHorizontalLayoutUI; }},
        {L"TabLayout", [] { return new CTabLayoutUI; }},
        {L"TileLayout", [] { return new CTileLayoutUI; }},
        {L"List", [] { return new CListUI; }},
        {L"ListContainerElement", [] { return new CListContainerElementUI; }},
        {L"Label", [] { return new CLabelUI; }},
        {L"Text", [] { return new CLabelUI; }},
        {L"Button", [] { return new CButtonUI; }},
        {L"Option", [] { return new COptionUI; }},
        {L"CheckBox", [] { return new CCheckBoxUI; }},
        {L"Progress", [] { return new CProgressUI; }},
        {L"Slider", [] { return new CSliderUI; }},
        {L"Edit", [] { return new CEditUI; }},
    };
    // Tags match case-insensitively, so "button" makes a CButtonUI.
    for (const auto& [name, make] : builtins)
        if (tag.CompareNoCase(name) == 0)
            return make();
    return nullptr;
}

// Builds the children of parent at nesting depth (depth >= 0), or parent
// itself, a control at a markup's root, at nesting depth -1 - depth.
CControlUI* CDialogBuilder::Parse(const CMarkupNode& parent, CControlUI* pParent, CPaintManagerUI* pManager, int depth)
{
    std::vector<const CMarkupNode*> nodes;
    // A negative depth encodes a root control: -1 builds the root at depth 0, and -depth-2 passed
    // from an Include at depth 3 is -5, which builds its root at depth 4.
    if (depth < 0) {
        nodes.push_back(&parent);
        depth = -1 - depth;
    } else {
        for (const CMarkupNode& n : parent.GetChildren())
            nodes.push_back(&n);
    }
    // Each nested Include adds one level, so a skin that includes itself stops after 64.
    if (depth > kMaxDepth) {
        ULVO_TRACE("skin nests too deep (an Include of itself?)");
        return nullptr;
    }
    // container stays null when the parent is not a container, and every control built here is
    // then rejected below.
    auto* container = pParent ? static_cast<CContainerUI*>(pParent->GetInterface(L"IContainer")) : nullptr;

    CControlUI* first = nullptr;
    for (const CMarkupNode* node : nodes) {
        const CDuiString tag = node->GetName();
        // Without a parent, only one control can be returned, so the building stops after the
        // first.
        if (first && !pParent) {
            ULVO_TRACE("skin line %d: a second root control '%s' is skipped", node->GetLine(), utf8(tag).c_str());
            break;
        }
        // These resource elements are handled by Create or not at all; they make no controls.
        if (tag == L"Font" || tag == L"Default" || tag == L"Image" || tag == L"Style")
            continue;
        if (tag == L"Include") {
            const CDuiString source = node->GetAttributeValue(L"source");
            // count repeats the include; a count of 0 or less builds nothing.
            int count = node->HasAttribute(L"count") ? ParseInt(node->GetAttributeValue(L"count")) : 1;
            CDialogBuilder included;
            included.m_pCallback = m_pCallback;
            // A failed load was already traced by LoadFromFile, so the element is simply skipped.
            if (!included.m_xml.LoadFromFile(source))
                continue;
            for (; count > 0; --count) {
                if (first && !pParent)
                    break;
                const CMarkupNode* root = included.m_xml.GetRoot();
                // An included Window contributes its children at depth+1, and an included control
                // root is encoded so that it too is built at depth+1.
                CControlUI* c = root->GetName() == L"Window" ? included.Parse(*root, pParent, pManager, depth + 1)
                                                             : included.Parse(*root, pParent, pManager, -depth - 2);
                if (!first)
                    first = c;
            }
            continue;
        }

        CControlUI* control = CreateControl(tag);
        if (!control && m_pCallback)
            control = m_pCallback->CreateControl(tag);
        if (!control) {
            ULVO_TRACE("skin line %d: unknown control '%s' skipped", node->GetLine(), utf8(tag).c_str());
            continue;
        }
        // The children are built and added before this control gets its manager and attributes.
        if (!node->GetChildren().empty()) {
            if (control->GetInterface(L"IContainer"))
                Parse(*node, control, pManager, depth + 1);
            else
                ULVO_TRACE("skin line %d: '%s' holds no children; they are skipped", node->GetLine(), utf8(tag).c_str());
        }
        if (pManager) {
            control->SetManager(pManager, nullptr, false);
            // The manager's defaults for the tag come first, so the node's own attributes override
            // them.
            if (LPCTSTR defaults = pManager->GetDefaultAttributeList(tag))
                control->ApplyAttributeList(defaults);
        }
        for (const auto& [name, value] : node->GetAttributes())
            control->SetAttribute(name, value);
        if (container) {
            // A control refused by its parent is deleted together with its subtree and never
            // becomes the returned first control.
            if (!container->Add(control)) {
                // A list takes list elements only: what it refuses goes with its subtree.
                ULVO_TRACE("skin line %d: '%s' cannot hold '%s'; it is skipped", node->GetLine(),
                           utf8(pParent->GetClass()).c_str(), utf8(tag).c_str());
                delete control;
                continue;
            }
        } else if (pParent) {
            // This is reached only for a parent that is not a container. The new control is
            // deleted.
            ULVO_TRACE("skin line %d: parent cannot hold '%s'", node->GetLine(), utf8(tag).c_str());
            delete control;
            continue;
        }
        // The first control built is returned; controls added to a container are reached through
        // it.
        if (!first)
            first = control;
    }
    return first;
}

} // namespace DuiLib
