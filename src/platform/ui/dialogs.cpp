/*
 * Shows message boxes, the file-open dialog and the folder dialog through Qt, and each first asks
 * whether an installed seam should answer. The seam lives in one function-local static, which
 * ScopedDialogSeam swaps in and later restores. Without a seam, a request on the offscreen or
 * minimal platform takes the quiet path. Otherwise it opens a modal Qt dialog parented to the
 * owner's top-level widget or to the active window. Message boxes turn Win32 type bits into Qt
 * icons and standard buttons, and turn the clicked button back into a Win32 command id.
 */
#include "platform/ui/dialogs.h"

#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace ulvo::ui {
namespace {

// One seam for the whole process, built on first use; a seam whose functions are empty answers
// nothing, and each request falls through to Qt.
DialogSeam& seam()
{
    static DialogSeam s;
    return s;
}

// Nobody can answer a real dialog on these platforms.
bool headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// A child window's handle still parents the dialog to the top-level window holding it; with no
// known widget the active window is used, which may be null.
QWidget* ownerWidget(HWND owner)
{
    if (QWidget* w = WidgetOf(owner))
        return w->window();
    return QApplication::activeWindow();
}

// Used only for trace text, so a string that fails strict conversion is printed as "?" and the
// trace still happens.
std::string utf8(const std::wstring& s) { return WideToUtf8Strict(s).value_or("?"); }

} // namespace

// The current seam is moved into previous_ before the new one goes in, and moved back on
// destruction, so nested scopes must end in reverse order to restore correctly.
ScopedDialogSeam::ScopedDialogSeam(DialogSeam s) : previous_(std::move(seam())) { seam() = std::move(s); }
ScopedDialogSeam::~ScopedDialogSeam() { seam() = std::move(previous_); }

namespace detail {

int PresentMessageBox(const win32::MessageBoxRequest& request)
{
    // A seam is asked before the headless check, so tests can answer boxes on the offscreen
    // platform.
    if (seam().messageBox)
        return seam().messageBox(request);
    if (headless()) {
        ULVO_TRACE("message box answered quietly (no display): [%s] %s", utf8(request.caption).c_str(),
                   utf8(request.text).c_str());
        return win32::QuietMessageBoxAnswer(request.type);
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon bits choose the icon; no icon bits, or any other value, leave the box without
    // one.
    switch (request.type & MB_ICONMASK) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONASTERISK: icon = QMessageBox::Information; break;
    default: break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Choice> choices;
    // The type bits choose the buttons in order; any other value, MB_OK included, gives a single
    // OK. Example: MB_YESNOCANCEL gives Yes, No and Cancel, which map back to IDYES, IDNO and
    // IDCANCEL.
    switch (request.type & MB_TYPEMASK) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE: choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}}; break;
    case MB_YESNOCANCEL: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox box(icon, QString::fromStdWString(request.caption), QString::fromStdWString(request.text),
                    QMessageBox::NoButton, ownerWidget(request.owner));
    for (const auto& c : choices)
        box.addButton(c.button);
    // Only MB_DEFBUTTON2 moves the default, and only when a second button exists.
    // MB_YESNO|MB_DEFBUTTON2 makes No the default, while MB_DEFBUTTON3 keeps the first button.
    const size_t def = (request.type & MB_DEFMASK) == MB_DEFBUTTON2 && choices.size() > 1 ? 1 : 0;
    box.setDefaultButton(choices[def].button);
    box.exec();
    // If the button the box reports is none of the choices, the quiet answer for the type is
    // returned.
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto& c : choices)
        if (c.button == clicked)
            return c.id;
    return win32::QuietMessageBoxAnswer(request.type);
}

} // namespace detail

std::optional<std::vector<std::wstring>> ShowOpenFileDialog(const OpenFileRequest& request)
{
    // This check comes before the seam, so a test seam is only asked on the UI thread.
    if (!EnsureApplication() || !IsUiThread()) {
        ULVO_TRACE("file dialog asked for outside the UI thread");
        return std::nullopt;
    }
    if (seam().openFiles)
        return seam().openFiles(request);
    if (headless()) {
        ULVO_TRACE("file dialog cancelled (no display): %s", utf8(request.title).c_str());
        return std::nullopt;
    }
    QStringList patterns;
    for (const auto& p : request.patterns)
        patterns << QString::fromStdWString(p);
    // Builds one Qt filter; the name "Video" with patterns *.mp4 and *.mkv gives "Video (*.mp4
    // *.mkv)".
    const QString filter = QStringLiteral("%1 (%2)").arg(QString::fromStdWString(request.filterName), patterns.join(u' '));
    QFileDialog dialog(ownerWidget(request.owner), QString::fromStdWString(request.title),
                       QString::fromStdWString(request.folder), filter);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::wstring> out;
    for (const QString& f : dialog.selectedFiles())
        out.push_back(f.toStdWString());
    // An accepted dialog with nothing selected is reported like Cancel.
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::wstring> ShowFolderDialog(const FolderRequest& request)
{
    if (!EnsureApplication() || !IsUiThread()) {
        ULVO_TRACE("folder dialog asked for outside the UI thread");
        return std::nullopt;
    }
    if (seam().browseFolder)
        return seam().browseFolder(request);
    if (headless()) {
        ULVO_TRACE("folder dialog cancelled (no display): %s", utf8(request.title).c_str());
        return std::nullopt;
    }
    QFileDialog dialog(ownerWidget(request.owner), QString::fromStdWString(request.title));
    dialog.setFileMode(QFileDialog::Directory);
    // ShowDirsOnly is the inverse of includeFiles: with includeFiles set, files are listed but
    // only folders can be chosen.
    dialog.setOption(QFileDialog::ShowDirsOnly, !request.includeFiles);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    QString folder = dialog.selectedFiles().front();
    // Trailing slashes are dropped but a lone "/" stays: "/home/x//" becomes "/home/x", and "/"
    // stays "/".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder.toStdWString();
}

} // namespace ulvo::ui
