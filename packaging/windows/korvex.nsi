; The Windows installer: a per-user install (no administrator) into %LOCALAPPDATA%\Programs\Korvex,
; a Start-menu shortcut, the uninstaller registered under the user's Uninstall key, and (optional)
; the command's folder on the user's PATH. The build (cmake/installer.cmake) runs
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=2.9.1 -DSTAGE=<folder> -DOUTFILE=<Korvex-Setup.exe>
;            [-DKORVEX_WINDOW] korvex.nsi
;
; STAGE holds the files to install: korvex.exe, korvex.ico, LICENSE.txt and, with KORVEX_WINDOW, the
; window program korvex-desktop.exe (then the shortcut starts it and the WebView2 runtime is checked).
; Uninstalling removes what the installer made and keeps the user's data folder (%APPDATA%\Korvex).

!ifndef VERSION | STAGE | OUTFILE
    !error "define VERSION, STAGE and OUTFILE (see the top of this file)"
!endif

Unicode true
; 64-bit programs, and a 64-bit installer: it reads the registry and the folders of the 64-bit view.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Korvex Desktop"
!define PUBLISHER "Korvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvex"
!define ENVIRONMENT_KEY "Environment"
; The client's own start-at-login value (its settings write it); it names a program removed here.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KorvexDesktop"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define WINDOW_SHORTCUT "$SMPROGRAMS\Korvex Desktop.lnk"
!define COMMAND_SHORTCUT "$SMPROGRAMS\Korvex Command Line.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvex"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "${__FILEDIR__}/webview2.nsh"

!define MUI_ICON "${STAGE}/korvex.ico"
!define MUI_UNICON "${STAGE}/korvex.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef KORVEX_WINDOW
    !define MUI_FINISHPAGE_RUN "$INSTDIR\korvex-desktop.exe"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgram ${LANG_ENGLISH} "${PRODUCT} (required)"
LangString SecProgram ${LANG_SIMPCHINESE} "${PRODUCT}（必需）"
LangString SecPath ${LANG_ENGLISH} "Add the korvex command to PATH"
LangString SecPath ${LANG_SIMPCHINESE} "将 korvex 命令加入 PATH"
LangString PathTooLong ${LANG_ENGLISH} "Your PATH is too long for the installer to change it safely, so it was left as it is. To run korvex from any folder, add $INSTDIR to it yourself."
LangString PathTooLong ${LANG_SIMPCHINESE} "当前用户的 PATH 过长，安装程序无法安全地修改，已保持原样。如需在任意目录运行 korvex，请手动将 $INSTDIR 加入 PATH。"
LangString WebView2Missing ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen Microsoft's download page now?"
LangString WebView2Missing ${LANG_SIMPCHINESE} "${PRODUCT} 需要 Microsoft Edge WebView2 Runtime，但这台电脑尚未安装。$\r$\n$\r$\n现在打开 Microsoft 的下载页面吗？"

; The user's PATH as the registry holds it (unexpanded), shared by the installer and the uninstaller.
Var pathList     ; the value read
Var pathState    ; "ok", "absent", or "unreadable" (longer than the installer's strings)
Var pathEntry    ; the folder added or removed
Var pathKept     ; the list without pathEntry, every other entry exactly as it was
Var pathRemoved  ; how many entries named pathEntry
Var pathRest
Var pathToken
Var pathChar
Var pathAt
Var pathFirst

!macro PathFunctions un
Function ${un}ReadUserPath
    ClearErrors
    ReadRegStr $pathList HKCU "${ENVIRONMENT_KEY}" "Path"
    ${IfNot} ${Errors}
        StrCpy $pathState "ok"
        Return
    ${EndIf}
    ; The read fails both for a value that is absent and for one longer than the installer's
    ; strings; the second must never be written back cut short.
    StrCpy $pathList ""
    StrCpy $pathState "absent"
    StrCpy $pathAt 0
    ${Do}
        ClearErrors
        EnumRegValue $pathToken HKCU "${ENVIRONMENT_KEY}" $pathAt
        ${If} ${Errors}
        ${OrIf} $pathToken == ""
            ${ExitDo}
        ${EndIf}
        ${If} $pathToken == "Path"
            StrCpy $pathState "unreadable"
        ${EndIf}
        IntOp $pathAt $pathAt + 1
    ${Loop}
FunctionEnd

; pathList without the entries that name pathEntry (with or without a trailing backslash; Windows
; compares names without regard to case): pathKept and pathRemoved.
Function ${un}RemovePathEntry
    StrCpy $pathKept ""
    StrCpy $pathRemoved 0
    StrCpy $pathRest $pathList
    StrCpy $pathFirst 1
    ${Do}
        StrCpy $pathAt 0
        ${Do}
            StrCpy $pathChar $pathRest 1 $pathAt
            ${If} $pathChar == ""
            ${OrIf} $pathChar == ";"
                ${ExitDo}
            ${EndIf}
            IntOp $pathAt $pathAt + 1
        ${Loop}
        StrCpy $pathToken $pathRest $pathAt
        ${If} $pathToken == $pathEntry
        ${OrIf} $pathToken == "$pathEntry\"
            IntOp $pathRemoved $pathRemoved + 1
        ${ElseIf} $pathFirst == 1
            StrCpy $pathKept $pathToken
            StrCpy $pathFirst 0
        ${Else}
            StrCpy $pathKept "$pathKept;$pathToken"
        ${EndIf}
        ${If} $pathChar == ""
            ${ExitDo}
        ${EndIf}
        IntOp $pathAt $pathAt + 1
        StrCpy $pathRest $pathRest "" $pathAt
    ${Loop}
FunctionEnd

; Takes $INSTDIR off the user's PATH; the value goes when nothing else was in it.
Function ${un}RemoveFromPath
    Call ${un}ReadUserPath
    ${If} $pathState != "ok"
        Return
    ${EndIf}
    StrCpy $pathEntry $INSTDIR
    Call ${un}RemovePathEntry
    ${If} $pathRemoved == 0
        Return
    ${EndIf}
    ${If} $pathKept == ""
        DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
    ${Else}
        WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" $pathKept
    ${EndIf}
    ; Explorer, and the programs it starts from now on, read the changed environment.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
!macroend
!insertmacro PathFunctions ""
!insertmacro PathFunctions "un."

Function AddToPath
    Call ReadUserPath
    ${If} $pathState == "unreadable"
        MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
        Return
    ${EndIf}
    StrCpy $pathEntry $INSTDIR
    Call RemovePathEntry
    ${If} $pathRemoved > 0
        Return
    ${EndIf}
    ${If} $pathList == ""
        StrCpy $pathKept $INSTDIR
    ${Else}
        StrCpy $pathChar $pathList 1 -1
        ${If} $pathChar == ";"
            StrCpy $pathKept "$pathList$INSTDIR"
        ${Else}
            StrCpy $pathKept "$pathList;$INSTDIR"
        ${EndIf}
    ${EndIf}
    StrLen $pathAt $pathKept
    ${If} $pathAt >= ${NSIS_MAX_STRLEN}
        MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
        Return
    ${EndIf}
    WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" $pathKept
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Section "$(SecProgram)" SecProgramFiles
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${STAGE}/korvex.exe"
!ifdef KORVEX_WINDOW
    File "${STAGE}/korvex-desktop.exe"
!endif
    File "${STAGE}/korvex.ico"
    File "${STAGE}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

!ifdef KORVEX_WINDOW
    CreateShortcut "${WINDOW_SHORTCUT}" "$INSTDIR\korvex-desktop.exe" "" "$INSTDIR\korvex-desktop.exe" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvex-desktop.exe,0"
!else
    ; Without the window the shortcut opens a command prompt in the user's folder with the command's help.
    SetOutPath "$PROFILE"
    CreateShortcut "${COMMAND_SHORTCUT}" "$SYSDIR\cmd.exe" '/k "$INSTDIR\korvex.exe" --help' "$INSTDIR\korvex.ico" 0
    SetOutPath "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvex.ico"
!endif

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "$(SecPath)" SecPathEntry
    Call AddToPath
SectionEnd

; Unticking the PATH section on a later install takes the entry of an earlier one away.
Section "-PathChoice"
    ${IfNot} ${SectionIsSelected} ${SecPathEntry}
        Call RemoveFromPath
    ${EndIf}
SectionEnd

!ifdef KORVEX_WINDOW
Function .onInstSuccess
    !insertmacro WebView2Version $0
    ${If} $0 == ""
        MessageBox MB_YESNO|MB_ICONINFORMATION "$(WebView2Missing)" /SD IDNO IDNO done
        ExecShell "open" "${WEBVIEW2_PAGE}"
        done:
    ${EndIf}
FunctionEnd
!endif

Section "Uninstall"
    Delete "$INSTDIR\korvex.exe"
    Delete "$INSTDIR\korvex-desktop.exe"
    Delete "$INSTDIR\korvex.ico"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; Shared with other per-user programs: removed only when nothing else is in it.
    RMDir "$LOCALAPPDATA\Programs"
    Delete "${WINDOW_SHORTCUT}"
    Delete "${COMMAND_SHORTCUT}"
    Call un.RemoveFromPath
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
