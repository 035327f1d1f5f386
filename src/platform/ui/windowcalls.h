#pragma once
// Window calls that need the toolkit's Qt side: the desktop window, the
// cursor, re-parenting and coordinate mapping. UI thread only.

#include "platform/win32/window.h"

// A window that stands for the screen: its rectangles are the primary
// screen's. A window created with it as parent is a top-level window with
// no owner.
HWND GetDesktopWindow();
// The cursor in screen coordinates.
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
// A WS_CHILD window moves inside the new parent (keeping its position in
// the parent's client area); any other window takes it as its owner. The
// desktop window or null makes it a top-level window with no owner.
// Returns the previous parent (null on failure).
HWND SetParent(HWND child, HWND parent);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
