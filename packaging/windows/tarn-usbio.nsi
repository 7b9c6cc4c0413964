; The setup program: installs the panel for the current user, without administrator rights.
; packaging/windows/pack defines VERSION, VERSION4 (four numbers), PUBLISHER, ICON, SIZE_KB,
; INSTALL_FILES, UNINSTALL_FILES and UNINSTALL_FOLDERS (the staged folder's files and
; folders, written from the staged folder) and OUTFILE.
;
; It touches only its own files: a folder that holds anything but an install of ours is
; refused (the folder page says so; /S exits 3 having written nothing). Nothing is replaced or
; removed while the panel runs from the folder: the user is asked to close it (/S exits 4
; having changed nothing). Its uninstaller does the same, and when a file of ours cannot be
; deleted it keeps itself and the "Installed apps" entry and exits 2, so that it can be run
; again.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define NAME "TARN USB-IO"
!define EXE "tarn-usbio.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\org.tarn.UsbIoPanel"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"

Name "${NAME}"
OutFile "${OUTFILE}"
; An update goes where the installed version is, unless the user picks another folder.
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${NAME}"

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!define PANEL_RUNNING "${NAME} is running from $R9. Close it, then choose Retry."

; The panel started from folder $R9 is running: $R8 is 1 then, else 0. Windows (and Wine) let
; no program open a running program's file for writing; opening it changes nothing.
!macro PANEL_RUNNING_FUNCTION prefix
Function ${prefix}PanelRunning
    StrCpy $R8 0
    ${If} ${FileExists} "$R9\${EXE}"
        ClearErrors
        FileOpen $R7 "$R9\${EXE}" a
        ${If} ${Errors}
            StrCpy $R8 1
        ${Else}
            FileClose $R7
        ${EndIf}
    ${EndIf}
FunctionEnd

; Asks until the panel in $R9 is closed; on Cancel, or at once when silent, exits 4.
Function ${prefix}WaitForPanelClosed
    ${Do}
        Call ${prefix}PanelRunning
        ${If} $R8 == 0
            Return
        ${EndIf}
        ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PANEL_RUNNING}" /SD IDCANCEL IDRETRY`
            SetErrorLevel 4
            Quit
        ${EndIf}
    ${Loop}
FunctionEnd
!macroend
!insertmacro PANEL_RUNNING_FUNCTION ""
!insertmacro PANEL_RUNNING_FUNCTION "un."

; $INSTDIR may take the program: $R8 is 1 when it is missing or empty, or is where ours is
; installed (the entry's folder, with our uninstaller in it); else 0.
Function FolderIsFree
    StrCpy $R8 1
    ReadRegStr $R7 HKCU "${UNINST_KEY}" "InstallLocation"
    ${If} $R7 != ""
    ${AndIf} $R7 == $INSTDIR ; NSIS compares without case, as Windows names files
    ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        Return
    ${EndIf}
    ClearErrors
    FindFirst $R6 $R5 "$INSTDIR\*"
    ${DoUntil} ${Errors}
        ${If} $R5 != "."
        ${AndIf} $R5 != ".."
            StrCpy $R8 0
            ${Break}
        ${EndIf}
        FindNext $R6 $R5
    ${Loop}
    FindClose $R6
FunctionEnd

!define FOLDER_TAKEN "$INSTDIR already holds files of another program. ${NAME} installs only into an empty folder, or over its own install: choose another folder."

Function FolderPageLeave
    Call FolderIsFree
    ${If} $R8 == 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "${FOLDER_TAKEN}"
        Abort ; back to the folder page
    ${EndIf}
FunctionEnd

Section "Install"
    SetShellVarContext current

    ; Checked before anything is written; /S does not pass the folder page.
    Call FolderIsFree
    ${If} $R8 == 0
        MessageBox MB_OK|MB_ICONSTOP "${FOLDER_TAKEN}" /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
    ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
    StrCpy $R9 $INSTDIR
    Call WaitForPanelClosed
    ${If} $0 != ""
        StrCpy $R9 $0
        Call WaitForPanelClosed
    ${EndIf}

    ; A version already installed goes first, through its own uninstaller, so that no file of
    ; it is left behind. With _?= the uninstaller runs in place and is waited for; it cannot
    ; delete itself then, so that is done here.
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
        DetailPrint "Removing the installed version from $0"
        ClearErrors
        ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
        ${If} ${Errors}
        ${OrIf} $1 != 0
            MessageBox MB_OK|MB_ICONSTOP "The installed version in $0 could not be removed." \
                /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
        Delete "$0\${UNINSTALLER}"
        RMDir "$0"
    ${EndIf}

    !include "${INSTALL_FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    ; The entry in "Installed apps".
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

!define FILES_IN_USE "Some files in $INSTDIR are in use and could not be removed. Close the program that uses them, then uninstall ${NAME} again."

; Only what the installer put there goes: a file the user added keeps the folder.
Section "Uninstall"
    SetShellVarContext current
    StrCpy $R9 $INSTDIR
    Call un.WaitForPanelClosed
    ClearErrors
    !include "${UNINSTALL_FILES}"
    ${If} ${Errors}
        ; Something else holds a file of ours: the entry and this uninstaller stay, to be run
        ; again once it is let go.
        !include "${UNINSTALL_FOLDERS}"
        MessageBox MB_OK|MB_ICONSTOP "${FILES_IN_USE}" /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    !include "${UNINSTALL_FOLDERS}"
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
