; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of Brevikon (NSIS, a 64-bit installer for the 64-bit
; programs). makensis is given BREVIKON_VERSION, BREVIKON_BIN (the folder with
; brevikon.exe, brevikon-cli.exe and uninstall.exe, built from
; uninstall_launcher.cpp), BREVIKON_LICENSE and BREVIKON_OUT.
;
; One installation at a time: installing into another folder than the one the
; registry knows first removes that installation with its own uninstaller, or
; changes nothing and ends with status 2 if it cannot. The uninstaller proper
; is uninstall.dat, started through uninstall.exe, which waits for it and ends
; with its status; it removes only what its own installation made.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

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
; $R1 names the folder of the other installation.
LangString OtherInstallation ${LANG_ENGLISH} "${APP} is installed in $R1. It will be removed (with its own uninstaller) before ${APP} is installed in $INSTDIR. Cancel changes nothing."
LangString OtherInstallation ${LANG_RUSSIAN} "${APP} установлен в $R1. Он будет удалён (своей программой удаления) перед установкой ${APP} в $INSTDIR. «Отмена» ничего не изменит."
LangString OtherNotRemoved ${LANG_ENGLISH} "${APP} in $R1 could not be removed (status $0): close what uses it, or uninstall it first. Nothing was changed here."
LangString OtherNotRemoved ${LANG_RUSSIAN} "Не удалось удалить ${APP} из $R1 (код $0): закройте то, что его использует, или сначала удалите его. Здесь ничего не изменено."

; $5 names the folder /D= asked for.
LangString FolderNotUsable ${LANG_ENGLISH} "$5 cannot be an installation folder (a file, or not a full path). Nothing was changed."
LangString FolderNotUsable ${LANG_RUSSIAN} "$5 не может быть папкой установки (это файл или неполный путь). Ничего не изменено."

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

; Goes on only when no program of $INSTDIR runs: while one does, MESSAGE
; asks to close it and retry; cancelled (or silent), nothing is changed and
; the status is 2.
!macro UNTIL_PROGRAMS_CLOSED UN MESSAGE
programs_running:
  Call ${UN}RunningPrograms
  ${If} $R0 != ""
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${MESSAGE}" /SD IDCANCEL IDRETRY programs_running
    DetailPrint "$(NothingChanged)"
    SetErrorLevel 2
    Abort "$(NothingChanged)"
  ${EndIf}
!macroend

; Removes the installation in $R1 (another folder than $INSTDIR) with its own
; uninstaller; the caller stops, with nothing changed, unless $0 is 0 after.
Function RemoveOtherInstallation
  ClearErrors
  ${If} ${FileExists} "$R1\uninstall.dat"
    ; This installer's kind: uninstall.exe waits and removes itself.
    ExecWait '"$R1\uninstall.exe" /S' $0
    ${If} ${Errors}
      StrCpy $0 "?"
    ${EndIf}
  ${Else}
    ; An earlier installer's: the NSIS uninstaller, run in place so that it
    ; is waited for; it cannot remove its own file and folder.
    ExecWait '"$R1\uninstall.exe" /S _?=$R1' $0
    ${If} ${Errors}
      StrCpy $0 "?"
    ${ElseIf} $0 == 0
      Delete "$R1\uninstall.exe"
      RMDir "$R1"
    ${EndIf}
  ${EndIf}
FunctionEnd

; The full path of the folder $2, in $2, with its long names where it
; exists and without a trailing backslash (a drive's root keeps its own):
; one spelling for each folder, whatever way it was named (C:\PROGRA~1,
; C:\x\..\Brevikon, c:/brevikon).
!macro FULL_FOLDER UN
Function ${UN}FullFolder
  ${If} $2 == ""
    Return
  ${EndIf}
  System::Call 'kernel32::GetFullPathNameW(w r2, i ${NSIS_MAX_STRLEN}, w .r6, p 0) i .r4'
  ${If} $4 > 0
  ${AndIf} $4 < ${NSIS_MAX_STRLEN}
    StrCpy $2 $6
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w r2, w .r6, i ${NSIS_MAX_STRLEN}) i .r4'
  ${If} $4 > 0
  ${AndIf} $4 < ${NSIS_MAX_STRLEN}
    StrCpy $2 $6
  ${EndIf}
  StrLen $4 $2
  ${If} $4 > 3
    StrCpy $4 $2 1 -1
    ${If} $4 == "\"
      StrCpy $2 $2 -1
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro FULL_FOLDER ""
!insertmacro FULL_FOLDER "un."

; NSIS puts the registry's or the default folder in place of a /D= folder it
; cannot use (a file, a relative path), without a word. A silent run asked
; for one folder installs into no other: $0 is 1 when $INSTDIR is not the
; folder /D= named.
Function AskedFolderDiffers
  StrCpy $0 0
  ${IfNot} ${Silent}
    Return
  ${EndIf}
  ; NSIS cuts /D= off its own copy of the command line, not off Windows'.
  System::Call 'kernel32::GetCommandLineW() t .r1'
  StrLen $3 $1
  StrCpy $2 0
  ${Do}
    ${If} $2 >= $3
      Return
    ${EndIf}
    StrCpy $4 $1 4 $2
    ${If} $4 S== " /D="
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  IntOp $2 $2 + 4
  StrCpy $2 $1 "" $2
  Call FullFolder
  StrCpy $5 $2
  StrCpy $2 $INSTDIR
  Call FullFolder
  ${If} $2 != $5
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Section "Brevikon" SecMain
  SectionIn RO
  Call AskedFolderDiffers
  ${If} $0 == 1
    DetailPrint "$(FolderNotUsable)"
    SetErrorLevel 2
    Abort "$(FolderNotUsable)"
  ${EndIf}
  StrCpy $2 $INSTDIR
  Call FullFolder
  StrCpy $INSTDIR $2
  ; Nothing is written while a program of an earlier installation runs.
  !insertmacro UNTIL_PROGRAMS_CLOSED "" "$(ProgramsRunning)"

  ; One installation at a time: the one the registry knows in another folder
  ; goes first. A folder of that name without its uninstaller is no
  ; installation (removed by hand): its entry is taken over.
  ReadRegStr $R1 HKLM "${UNINST_KEY}" "InstallLocation"
  StrCpy $2 $R1
  Call FullFolder
  StrCpy $R1 $2
  ${If} $R1 != ""
  ${AndIf} $R1 != $INSTDIR
  ${AndIf} ${FileExists} "$R1\uninstall.exe"
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "$(OtherInstallation)" /SD IDOK IDOK remove_other
    DetailPrint "$(NothingChanged)"
    SetErrorLevel 2
    Abort "$(NothingChanged)"
remove_other:
    DetailPrint "$(OtherInstallation)"
    Call RemoveOtherInstallation
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(OtherNotRemoved)" /SD IDOK
      DetailPrint "$(OtherNotRemoved)"
      SetErrorLevel 2
      Abort "$(OtherNotRemoved)"
    ${EndIf}
  ${EndIf}

  ; The highest of the folders above $INSTDIR that this installation makes,
  ; removed with it when empty. Installed again into the same folder, it is
  ; what the first installation made.
  StrCpy $R2 ""
  ${If} $R1 == $INSTDIR
    ReadRegStr $R2 HKLM "${UNINST_KEY}" "CreatedFolder"
  ${ElseIfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $1 "$INSTDIR"
parent_missing:
    ${GetParent} "$1" $1
    ${If} $1 != ""
    ${AndIfNot} ${FileExists} "$1\*.*"
      StrCpy $R2 "$1"
      Goto parent_missing
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${BREVIKON_BIN}\brevikon.exe"
  File "${BREVIKON_BIN}\brevikon-cli.exe"
  File "/oname=LICENSE.txt" "${BREVIKON_LICENSE}"
  File "${BREVIKON_BIN}\uninstall.exe"
  WriteUninstaller "$INSTDIR\uninstall.dat"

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
  ${If} $R2 != ""
    WriteRegStr HKLM "${UNINST_KEY}" "CreatedFolder" "$R2"
  ${Else}
    DeleteRegValue HKLM "${UNINST_KEY}" "CreatedFolder"
  ${EndIf}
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

; Moves the running uninstall.exe (the launcher waiting for this uninstaller)
; out of $INSTDIR: Windows lets a running program's file be renamed, not
; deleted. It goes to the temporary folder, to be deleted at the next start
; of Windows, as NSIS does with its own copy there. Where it cannot go (a
; temporary folder on another drive), it is deleted at the next start.
Function un.RemoveLauncher
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    GetTempFileName $1
    Delete "$1"
    ClearErrors
    Rename "$INSTDIR\uninstall.exe" "$1"
    ${If} ${Errors}
      Delete /REBOOTOK "$INSTDIR\uninstall.exe"
    ${Else}
      Delete /REBOOTOK "$1"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes the empty folders between $INSTDIR and $R2, the highest of those
; the installation made, $R2 included; stops at the first that is not empty.
Function un.RemoveCreatedFolders
  StrLen $2 "$R2\"
  StrCpy $3 "$INSTDIR" $2
  ${If} $R2 == ""
  ${OrIf} $3 != "$R2\"
    Return  ; not above $INSTDIR: not this installation's
  ${EndIf}
  StrCpy $1 "$INSTDIR"
  ${Do}
    ${GetParent} "$1" $1
    RMDir "$1"
    ${If} ${FileExists} "$1\*.*"
    ${OrIf} $1 == $R2
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Whether the registry names this installation's folder, in whatever
  ; spelling, asked while the folder is there to be named.
  ReadRegStr $2 HKLM "${UNINST_KEY}" "InstallLocation"
  Call un.FullFolder
  StrCpy $R3 $2
  StrCpy $2 $INSTDIR
  Call un.FullFolder
  StrCpy $R4 $2
  StrCpy $INSTDIR $R4
  !insertmacro UNTIL_PROGRAMS_CLOSED "un." "$(UnProgramsRunning)"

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
  ; Started as uninstall.dat itself (not through uninstall.exe), NSIS runs it
  ; from a copy: the file is free.
  Delete "$INSTDIR\uninstall.dat"
  Call un.RemoveLauncher
  RMDir "$INSTDIR"

  ; The Start menu entry and the Add/Remove Programs entry are this
  ; installation's only while the registry names its folder: those of
  ; another folder stay.
  ${If} $R3 != ""
  ${AndIf} $R3 == $R4
    ReadRegStr $R2 HKLM "${UNINST_KEY}" "CreatedFolder"
    Call un.RemoveCreatedFolders
    Delete "$SMPROGRAMS\${APP}.lnk"
    DeleteRegKey HKLM "${UNINST_KEY}"
  ${EndIf}
SectionEnd
