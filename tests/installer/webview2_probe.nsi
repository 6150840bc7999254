; What the installer's WebView2 runtime check finds, written to webview2.txt beside this program
; ("found:" then the version, empty when none): installer_check runs it against registry states.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include "LogicLib.nsh"
!include "${__FILEDIR__}/../../packaging/windows/webview2.nsh"

Section
    !insertmacro WebView2Version $0
    FileOpen $1 "$EXEDIR\webview2.txt" w
    FileWrite $1 "found:$0"
    FileClose $1
SectionEnd
