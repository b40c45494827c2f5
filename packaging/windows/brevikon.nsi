; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of Brevikon (NSIS, a 64-bit installer for the 64-bit
; programs). makensis is given BREVIKON_VERSION, BREVIKON_BIN (the folder with
; brevikon.exe and brevikon-cli.exe), BREVIKON_LICENSE and BREVIKON_OUT.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define APP "Brevikon"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${BREVIKON_VERSION}"
OutFile "${BREVIKON_OUT}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${APP} ${BREVIKON_VERSION}"
; A file that cannot be written stops the installation (Retry or Cancel),
; never skipped: a silent run that leaves an old file behind fails.
AllowSkipFiles off

VIProductVersion "${BREVIKON_VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${BREVIKON_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${BREVIKON_ICON}"
!define MUI_UNICON "${BREVIKON_ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\brevikon.exe"

!insertmacro MUI_PAGE_LICENSE "${BREVIKON_LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

; $R0 names the running programs.
LangString ProgramsRunning ${LANG_ENGLISH} "${APP} is running ($R0). Close it, then press Retry; Cancel stops the installation and changes nothing."
LangString ProgramsRunning ${LANG_RUSSIAN} "${APP} запущен ($R0). Закройте его и нажмите «Повтор»; «Отмена» прервёт установку, ничего не изменив."
LangString UnProgramsRunning ${LANG_ENGLISH} "${APP} is running ($R0). Close it, then press Retry; Cancel stops the removal and changes nothing."
LangString UnProgramsRunning ${LANG_RUSSIAN} "${APP} запущен ($R0). Закройте его и нажмите «Повтор»; «Отмена» прервёт удаление, ничего не изменив."
LangString NothingChanged ${LANG_ENGLISH} "Nothing was changed."
LangString NothingChanged ${LANG_RUSSIAN} "Ничего не изменено."
; $R0 names the files left.
LangString NotRemoved ${LANG_ENGLISH} "These files could not be removed: $R0. ${APP} stays installed, with its uninstaller; close what uses them and uninstall again."
LangString NotRemoved ${LANG_RUSSIAN} "Не удалось удалить файлы: $R0. ${APP} остаётся установленным вместе с программой удаления; закройте то, что их использует, и удалите снова."

; Adds NAME to $R0 when $INSTDIR\NAME runs: a running program's file cannot
; be opened for writing, on Windows as under wine (brevikon-cli has no window
; to look for).
!macro PROGRAM_RUNS NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      ${If} $R0 != ""
        StrCpy $R0 "$R0, "
      ${EndIf}
      StrCpy $R0 "$R0${NAME}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

; The programs of $INSTDIR that run now, in $R0 (empty when none).
!macro RUNNING_PROGRAMS UN
Function ${UN}RunningPrograms
  Push $0
  StrCpy $R0 ""
  !insertmacro PROGRAM_RUNS "brevikon.exe"
  !insertmacro PROGRAM_RUNS "brevikon-cli.exe"
  Pop $0
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAMS ""
!insertmacro RUNNING_PROGRAMS "un."

Section "Brevikon" SecMain
  SectionIn RO
  ; Nothing is written while a program of an earlier installation runs.
  ${Do}
    Call RunningPrograms
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramsRunning)" /SD IDCANCEL IDRETRY +4
    DetailPrint "$(NothingChanged)"
    SetErrorLevel 2
    Abort "$(NothingChanged)"
  ${Loop}
  SetOutPath "$INSTDIR"
  File "${BREVIKON_BIN}\brevikon.exe"
  File "${BREVIKON_BIN}\brevikon-cli.exe"
  File "/oname=LICENSE.txt" "${BREVIKON_LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu entry, for every user of the machine.
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\brevikon.exe"

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${BREVIKON_VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "The Brevikon developers"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\brevikon.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" ${BREVIKON_SIZE_KB}
SectionEnd

; Removes $INSTDIR\NAME; a file that stays is added to $R0.
!macro REMOVE_FILE NAME
  ClearErrors
  Delete "$INSTDIR\${NAME}"
  ${If} ${Errors}
  ${OrIf} ${FileExists} "$INSTDIR\${NAME}"
    ${If} $R0 != ""
      StrCpy $R0 "$R0, "
    ${EndIf}
    StrCpy $R0 "$R0${NAME}"
  ${EndIf}
!macroend

Section "Uninstall"
  SetShellVarContext all
  ${Do}
    Call un.RunningPrograms
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(UnProgramsRunning)" /SD IDCANCEL IDRETRY +4
    DetailPrint "$(NothingChanged)"
    SetErrorLevel 2
    Abort "$(NothingChanged)"
  ${Loop}

  ; The uninstaller, its Start menu entry and its Add/Remove Programs entry
  ; go last, and only once every program file has gone: a program started
  ; meanwhile keeps the installation whole enough to be removed again.
  StrCpy $R0 ""
  !insertmacro REMOVE_FILE "brevikon.exe"
  !insertmacro REMOVE_FILE "brevikon-cli.exe"
  !insertmacro REMOVE_FILE "LICENSE.txt"
  ${If} $R0 != ""
    MessageBox MB_OK|MB_ICONSTOP "$(NotRemoved)" /SD IDOK
    DetailPrint "$(NotRemoved)"
    SetErrorLevel 2
    Abort "$(NotRemoved)"
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
