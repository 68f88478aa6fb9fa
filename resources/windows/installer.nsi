; The Windows installer of Tessavo (NSIS 3), made by scripts/package-windows:
;   makensis -INPUTCHARSET UTF8 -DSTAMP=... -DSTAGE=... -DOUTFILE=... -DUNINSTALL_LIST=... installer.nsi
;   (and -DAUTHENTICODE_SIGN=COMMAND to sign the installer and the uninstaller)
; STAGE is the folder of the files to install (Tessavo.exe, with a shared Qt also its DLLs and
; plugin folders); UNINSTALL_LIST an include file with the Delete/RMDir lines of exactly those
; files, so that the uninstaller removes what was installed and nothing else.
;
; Installs for the current user without administrator rights into
; %LOCALAPPDATA%\Programs\Tessavo, a folder the user may write to, so that the running program
; can replace its own executable in an upgrade. /S installs (and uninstalls) silently. The
; user's configuration folder (%LOCALAPPDATA%\Quenlor\Tessavo) and the passwords in the
; credential store are the user's, not the installation's: the uninstaller leaves them.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef STAMP | STAGE | OUTFILE | UNINSTALL_LIST
  !error "STAMP, STAGE, OUTFILE and UNINSTALL_LIST must be defined (scripts/package-windows)"
!endif

!define PRODUCT "Tessavo"
!define PUBLISHER "Quenlor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
Caption "${PRODUCT} 安装程序（版本 ${STAMP}）"
UninstallCaption "卸载 ${PRODUCT}"
BrandingText "${PUBLISHER} ${PRODUCT} ${STAMP}"
OutFile "${OUTFILE}"
; Authenticode: AUTHENTICODE_SIGN is a command that signs the file named after it in place
; (scripts/package-windows gives scripts/authenticode-sign): the uninstaller before it is
; stored in the installer (WriteUninstaller writes those signed bytes), then the installer.
!ifdef AUTHENTICODE_SIGN
  !uninstfinalize '${AUTHENTICODE_SIGN} "%1"' = 0
  !finalize '${AUTHENTICODE_SIGN} "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tessavo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running Tessavo.exe cannot be replaced or deleted: ask to close it first (a silent run
; gives up, with exit code 2).
!macro WaitUntilClosed UN
Function ${UN}WaitUntilClosed
  ${DoWhile} ${FileExists} "$INSTDIR\Tessavo.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\Tessavo.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} 正在运行（$INSTDIR\Tessavo.exe）。$\r$\n请先关闭它，然后按“重试”。" \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitUntilClosed ""
!insertmacro WaitUntilClosed "un."

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetShellVarContext current
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tessavo.exe" "" "$INSTDIR\Tessavo.exe" 0 \
    SW_SHOWNORMAL "" "断线记录与巡线车报告对比"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${STAMP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tessavo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilClosed
  !include "${UNINSTALL_LIST}"
  ; What an interrupted upgrade may leave beside the program (the replacer's new copy).
  Delete "$INSTDIR\Tessavo.exe.copy_and_run-new"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
