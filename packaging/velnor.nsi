; The Windows installer of Velnor DireDuvuz: DurereDI.exe, velnor.exe and the Data folder into the
; program-files folder of the build's architecture, a Start-menu shortcut, and an uninstaller
; registered with Windows. Both run silently with /S.
;
; makensis -INPUTCHARSET UTF8 -DVERSION=1.1.0 -DARCH=x86|x64 -DBUILD_DIR=<folder of the build>
;          -DPROGRAM_DIR=<folder of the stripped programs> -DOUT_FILE=<installer> velnor.nsi
;
; The uninstaller removes what the installer wrote and the entries the program writes itself (the
; Run value, the "Scan With" verbs, the desktop shortcut, main.ini). It ends no process: while the
; program runs it asks to exit it first, or fails when silent. The quarantine folder and the trust
; lists hold the user's own data: they stay unless the user agrees to remove them (a question, or
; /PURGE on the command line; a silent uninstall without /PURGE keeps them).

Unicode true
!ifndef VERSION | ARCH | BUILD_DIR | PROGRAM_DIR | OUT_FILE
  !error "VERSION, ARCH, BUILD_DIR, PROGRAM_DIR and OUT_FILE must be defined"
!endif

!if "${ARCH}" == "x64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "x86"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES32"
!else
  !error "ARCH must be x86 or x64"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Velnor DireDuvuz"
!define PUBLISHER "Velnor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The class of the program's windows: one that exists means the program runs.
!define WINDOW_CLASS "VelnorWindow"
; The quarantine folder lies in the root of the Windows folder's drive.
!define QUARANTINE_NAME "۞Velnor DireDuvuz۞"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "© ${PUBLISHER}"

!define MUI_ICON "${__FILEDIR__}/../resources/DurereDI.ico"
!define MUI_UNICON "${__FILEDIR__}/../resources/DurereDI.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Registry view and shell folders of the build's architecture, for everyone on the machine.
!macro UseMachineViews
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
  SetShellVarContext all
!macroend

; Waits for the user to exit the program; gives up (Abort) when the user cancels or nobody can
; be asked (silent mode).
!macro RequireProgramExited
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running. Exit it (tray menu: Exit), then press Retry." /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

; The sixteen signature files 0x.vdf .. Fx.vdf.
!macro ForEachDatabaseFile MACRO
  !insertmacro ${MACRO} 0
  !insertmacro ${MACRO} 1
  !insertmacro ${MACRO} 2
  !insertmacro ${MACRO} 3
  !insertmacro ${MACRO} 4
  !insertmacro ${MACRO} 5
  !insertmacro ${MACRO} 6
  !insertmacro ${MACRO} 7
  !insertmacro ${MACRO} 8
  !insertmacro ${MACRO} 9
  !insertmacro ${MACRO} A
  !insertmacro ${MACRO} B
  !insertmacro ${MACRO} C
  !insertmacro ${MACRO} D
  !insertmacro ${MACRO} E
  !insertmacro ${MACRO} F
!macroend
!macro InstallDatabaseFile DIGIT
  File "${BUILD_DIR}/Data/${DIGIT}x.vdf"
!macroend
!macro RemoveDatabaseFile DIGIT
  Delete /REBOOTOK "$INSTDIR\Data\${DIGIT}x.vdf"
!macroend

Function .onInit
  !insertmacro UseMachineViews
  ; A second install goes where the first one went.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  !insertmacro RequireProgramExited
FunctionEnd

Section "Program"
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/DurereDI.exe"
  File "${PROGRAM_DIR}/velnor.exe"
  ; A database that an online update installed after this installer was built stays.
  SetOutPath "$INSTDIR\Data"
  SetOverwrite ifnewer
  !insertmacro ForEachDatabaseFile InstallDatabaseFile
  SetOverwrite on
  SetOutPath "$INSTDIR"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\DurereDI.exe" "" "$INSTDIR\DurereDI.exe" 0
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\DurereDI.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  !insertmacro UseMachineViews
  !insertmacro RequireProgramExited
FunctionEnd

; Deletes a verb's command key and the verb's key, in both places the program writes them.
!macro RemoveVerb VERB
  DeleteRegKey HKLM "Software\Classes\Folder\shell\${VERB}"
  DeleteRegKey HKCR "*\shell\${VERB}"
!macroend

Section "Uninstall"
  ; The user's own data: kept unless the user agrees (silent: only with /PURGE).
  StrCpy $R9 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $R9 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete the quarantine folder (the files held in it) and your trust lists?" /SD IDNO IDNO +2
    StrCpy $R9 1
  ${EndIf}

  ; The program's own entries.
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  !insertmacro RemoveVerb "Scan With Velnor AV"
  !insertmacro RemoveVerb "Scan With Velnor DireDuvuz"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\main.ini"

  ; What the installer wrote.
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete /REBOOTOK "$INSTDIR\DurereDI.exe"
  Delete /REBOOTOK "$INSTDIR\velnor.exe"
  !insertmacro ForEachDatabaseFile RemoveDatabaseFile
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ${If} $R9 == 1
    Delete "$INSTDIR\Data\file.db"
    Delete "$INSTDIR\Data\path.db"
    Delete "$INSTDIR\Data\reg.db"
    StrCpy $0 $WINDIR 3
    RMDir /r "$0${QUARANTINE_NAME}"
  ${EndIf}
  ; Folders that still hold something (kept data, files of the user's) stay.
  RMDir "$INSTDIR\Data"
  RMDir "$INSTDIR"
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "Some files were in use: they are removed at the next restart." /SD IDOK
  ${EndIf}
SectionEnd
