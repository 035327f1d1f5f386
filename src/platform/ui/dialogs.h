#pragma once
// Message boxes and the file-open and folder dialogs, with a seam through
// which tests answer them.
//
// Message boxes come through MessageBoxW/MessageBoxExW/AfxMessageBox: once
// the Qt application exists (EnsureApplication), a box asked for on the UI
// thread is modal there; asked for on another thread it is shown later on
// the UI thread and the call returns the quiet answer at once
// (QuietMessageBoxAnswer), so a worker never waits for the user.
//
// With a seam installed, its functions answer instead of Qt's dialogs
// (still on the UI thread). Without one, on the offscreen or minimal Qt
// platforms, where nobody could answer, boxes get the quiet answer and
// dialogs are cancelled, both traced.

#include "platform/win32/window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ulvo::ui {

struct OpenFileRequest {
    HWND owner = nullptr;
    std::wstring title;
    // One filter: its description and its patterns ("*.mp4").
    std::wstring filterName;
    std::vector<std::wstring> patterns;
    bool multiSelect = false;
    // Folder shown first; empty: the dialog's choice.
    std::wstring folder;
};

struct FolderRequest {
    HWND owner = nullptr;
    std::wstring title;
    // Files are listed too (they cannot be chosen).
    bool includeFiles = false;
};

struct DialogSeam {
    std::function<int(const win32::MessageBoxRequest&)> messageBox = {};
    // Chosen full paths; nullopt for Cancel.
    std::function<std::optional<std::vector<std::wstring>>(const OpenFileRequest&)> openFiles = {};
    // The chosen folder without a trailing separator; nullopt for Cancel.
    std::function<std::optional<std::wstring>(const FolderRequest&)> browseFolder = {};
};

// Installs a seam for its lifetime (tests); restores the previous one.
class ScopedDialogSeam {
public:
    explicit ScopedDialogSeam(DialogSeam seam);
    ~ScopedDialogSeam();
    ScopedDialogSeam(const ScopedDialogSeam&) = delete;
    ScopedDialogSeam& operator=(const ScopedDialogSeam&) = delete;

private:
    DialogSeam previous_;
};

// The dialogs, on the UI thread. Full paths of the chosen files, in the
// dialog's order; nullopt when cancelled.
std::optional<std::vector<std::wstring>> ShowOpenFileDialog(const OpenFileRequest& request);
std::optional<std::wstring> ShowFolderDialog(const FolderRequest& request);

} // namespace ulvo::ui
