; The setup program: installs the panel for the current user, without administrator rights.
; packaging/windows/pack defines VERSION, VERSION4 (four numbers), PUBLISHER, ICON, SIZE_KB,
; INSTALL_FILES, UNINSTALL_FILES and UNINSTALL_FOLDERS (the staged folder's files and
; folders, written from the staged folder) and OUTFILE.
;
; It touches only its own files: a folder that holds anything but an install of ours is
; refused (the folder page says so; /S exits 3 having written nothing), and it runs no
; uninstaller but the one it wrote, known by the size and write time its entry recorded (an
; uninstaller another program put in its place: /S exits 3, nothing run). Nothing is replaced or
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

; $R5: the size and write time of the uninstaller in folder $R9, "" when there is none. Any
; other file written there, another program's uninstaller too, differs from ours in them.
Function UninstallerStamp
    StrCpy $R5 ""
    ${If} ${FileExists} "$R9\${UNINSTALLER}"
        ClearErrors
        FileOpen $R6 "$R9\${UNINSTALLER}" r
        ${IfNot} ${Errors}
            FileSeek $R6 0 END $R5
            FileClose $R6
            GetFileTime "$R9\${UNINSTALLER}" $R4 $R3
            StrCpy $R5 "$R5 $R4 $R3"
        ${EndIf}
    ${EndIf}
FunctionEnd

; $R8 is 1 when the uninstaller in folder $R9 is the one our entry recorded at install, else 0.
Function UninstallerIsOurs
    StrCpy $R8 0
    ReadRegStr $R7 HKCU "${UNINST_KEY}" "UninstallerStamp"
    Call UninstallerStamp
    ${If} $R5 != ""
    ${AndIf} $R5 == $R7
        StrCpy $R8 1
    ${EndIf}
FunctionEnd

; $INSTDIR may take the program: $R8 is 1 when it is missing or empty, or is where ours is
; installed (the entry's folder, with our uninstaller in it); else 0.
Function FolderIsFree
    ReadRegStr $R7 HKCU "${UNINST_KEY}" "InstallLocation"
    ${If} $R7 != ""
    ${AndIf} $R7 == $INSTDIR ; NSIS compares without case, as Windows names files
        StrCpy $R9 $INSTDIR
        Call UninstallerIsOurs
        ${If} $R8 == 1
            Return
        ${EndIf}
    ${EndIf}
    StrCpy $R8 1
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
!define UNINSTALLER_TAKEN "The uninstaller in $0, where ${NAME} was installed, is another program's: nothing was changed. Uninstall ${NAME} from that folder by hand, then run this setup again."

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
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
        StrCpy $R9 $0
        Call UninstallerIsOurs
        ${If} $R8 == 0
            MessageBox MB_OK|MB_ICONSTOP "${UNINSTALLER_TAKEN}" /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}
    StrCpy $R9 $INSTDIR
    Call WaitForPanelClosed
    ${If} $0 != ""
        StrCpy $R9 $0
        Call WaitForPanelClosed
    ${EndIf}

    ; A version already installed goes first, through its own uninstaller (ours, as checked
    ; above), so that no file of it is left behind. With _?= the uninstaller runs in place and
    ; is waited for; it cannot delete itself then, so that is done here.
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
    StrCpy $R9 $INSTDIR
    Call UninstallerStamp
    CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    ; The entry in "Installed apps".
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallerStamp" $R5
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
