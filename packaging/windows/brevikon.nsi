; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of Brevikon (NSIS, a 64-bit installer for the 64-bit
; programs). makensis is given BREVIKON_VERSION, BREVIKON_BIN (the folder with
; brevikon.exe and brevikon-cli.exe), BREVIKON_LICENSE and BREVIKON_OUT.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define APP "Brevikon"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${BREVIKON_VERSION}"
OutFile "${BREVIKON_OUT}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${APP} ${BREVIKON_VERSION}"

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

Section "Brevikon" SecMain
  SectionIn RO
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

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\brevikon.exe"
  Delete "$INSTDIR\brevikon-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
