; The version of the Evergreen WebView2 runtime that the window program would use, as its loader finds
; it: the EdgeUpdate client's "pv", per machine (the 32-bit view of HKLM) first, then per user. ""
; when neither names one ("0.0.0.0" is what an uninstalled runtime leaves behind).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!macro WebView2Version OUT
    ReadRegStr ${OUT} HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    ${If} ${OUT} == "0.0.0.0"
        StrCpy ${OUT} ""
    ${EndIf}
    ${If} ${OUT} == ""
        ReadRegStr ${OUT} HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} ${OUT} == "0.0.0.0"
        StrCpy ${OUT} ""
    ${EndIf}
!macroend
