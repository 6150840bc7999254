#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

// The window's native dialogs and its clipboard writes, on the window's thread.
namespace platform::win32 {

// The common item dialog (IFileOpenDialog), modal to `owner`: several files, or one folder
// (FOS_PICKFOLDERS). An empty list when the user cancels.
std::expected<std::vector<std::string>, std::string> ChoosePaths(HWND owner, const std::wstring& title,
                                                                 bool folder);

// Puts `text` on the clipboard as Unicode text, `owner` owning it. Another program holding the
// clipboard is waited for briefly.
std::expected<void, std::string> WriteClipboardText(HWND owner, const std::wstring& text);

}  // namespace platform::win32
