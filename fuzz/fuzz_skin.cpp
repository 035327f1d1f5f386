// Skin XML: built into a control tree with a paint manager of its own (no
// window), so that the window's attributes, fonts and default attributes
// are read as the program's windows read them; laid out at a window's size
// and painted.
#include "platform/ui/uilib.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>

namespace {

QApplication* application = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Markup text starts with '<'; anything else would name a skin file.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!text.startsWith(QLatin1Char('<')))
        return 0;
    DuiLib::CPaintManagerUI manager;
    DuiLib::CDialogBuilder builder;
    DuiLib::CControlUI* root = builder.Create(text.toStdWString().c_str(), nullptr, nullptr, &manager);
    if (root == nullptr)
        return 0;
    // The manager owns the tree from here on.
    if (!manager.AttachDialog(root))
        return 0;
    QImage canvas(320, 240, QImage::Format_ARGB32_Premultiplied);
    for (const RECT& rc : {RECT{0, 0, 320, 240}, RECT{0, 0, 1, 1}}) {
        root->SetPos(rc);
        QPainter painter(&canvas);
        root->DoPaint(painter, RECT{0, 0, 320, 240});
    }
    return 0;
}
