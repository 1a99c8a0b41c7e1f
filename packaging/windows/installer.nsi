; The Windows installer of «Конвертер БД»: for the current user only, no administrator rights,
; into the user's local programs folder (writable, as the program needs for its log and working
; table), a Start-menu shortcut and an uninstaller registered for the user. Russian texts.
; One installer per architecture, itself a program of that architecture: the 64-bit one (for
; 64-bit Windows, the clerks' machines) and the 32-bit one (for 32-bit Windows).
; Made by scripts/release.sh:
;   makensis -INPUTCHARSET UTF8 -DARCH=win64|win32 -DVERSION=1.0.0.0 -DBIN=dir -DREADME=file
;            -DICON=file -DOUTFILE=file installer.nsi
; BIN holds converter.exe and xls2dbf.exe of that architecture.
!if "${ARCH}" == "win64"
  Target amd64-unicode
!else if "${ARCH}" == "win32"
  Target x86-unicode
!else
  !error "ARCH must be win64 or win32"
!endif
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Конвертер БД"
!define PUBLISHER "Разработчики «Конвертер БД»"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KonverterBD"
; What the program keeps: the folders last used (per user), and the dBase driver's settings as
; found before it switched them, with the instances that rely on the switch (machine-wide).
!define SETTINGS_KEY "Software\Konverter BD"
!define SWITCH_PARENT_KEY "SOFTWARE\KonverterBD"
!define SWITCH_KEY "${SWITCH_PARENT_KEY}\XbaseSwitch"
!define XBASE_KEY "SOFTWARE\Microsoft\Jet\4.0\Engines\Xbase"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы «${PRODUCT}»"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\converter.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить «${PRODUCT}»"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  SetShellVarContext current
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "${BIN}\converter.exe"
  File "${BIN}\xls2dbf.exe"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\converter.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\converter.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; A running program's executable cannot be opened for writing: then its files could not be
; deleted, and the dBase driver's settings it switched are still in use.
!macro RefuseWhileRunning EXE
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "Программа «${PRODUCT}» ещё работает (${EXE}). Закройте её и повторите удаление." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

; The program keeps the dBase driver's settings as it found them under its own key, and puts
; them back when its last instance ends. Instances still listed ended without doing so (they
; were killed): put the settings back for them, as the program's next start would. The key goes
; only when nothing is left to put back; a user who may not write HKEY_LOCAL_MACHINE (whose
; program therefore never switched anything) leaves it as it is. Programs of both architectures
; keep these in the registry's 32-bit view, which the 32-bit Jet driver reads.
Function un.PutBackDriverSettings
  SetRegView 32
  ClearErrors
  ReadRegStr $0 HKLM "${SWITCH_KEY}" "Instances"
  ${If} $0 != ""
    ClearErrors
    ReadRegStr $1 HKLM "${SWITCH_KEY}" "DataCodePage"
    ReadRegDWORD $2 HKLM "${SWITCH_KEY}" "BDE"
    ${If} ${Errors}
      Goto done  ; kept in a form this cannot write back as it was: left for the program
    ${EndIf}
    WriteRegStr HKLM "${XBASE_KEY}" "DataCodePage" $1
    WriteRegDWORD HKLM "${XBASE_KEY}" "BDE" $2
    ${If} ${Errors}
      Goto done
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKLM "${SWITCH_KEY}"
  DeleteRegKey /ifempty HKLM "${SWITCH_PARENT_KEY}"
done:
  SetRegView default
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro RefuseWhileRunning converter.exe
  !insertmacro RefuseWhileRunning xls2dbf.exe
  Call un.PutBackDriverSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The log and working table where the program writes them when its own folder cannot be
  ; written.
  Delete "$LOCALAPPDATA\${PRODUCT}\converter.log"
  Delete "$LOCALAPPDATA\${PRODUCT}\xls2dbf.log"
  Delete "$LOCALAPPDATA\${PRODUCT}\temp.dbf"
  RMDir "$LOCALAPPDATA\${PRODUCT}"
  ; The program's own files, and what it writes beside itself: its logs and working table.
  ; Anything else in the folder is the user's, and keeps the folder.
  Delete "$INSTDIR\converter.exe"
  Delete "$INSTDIR\xls2dbf.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\converter.log"
  Delete "$INSTDIR\xls2dbf.log"
  Delete "$INSTDIR\temp.dbf"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Last, so that its going tells that the uninstall is over.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
