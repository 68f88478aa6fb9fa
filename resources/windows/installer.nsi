; The Windows installer of Tessavo (NSIS 3), made by scripts/package-windows:
;   makensis -INPUTCHARSET UTF8 -DSTAMP=... -DVERSION=... -DSTAGE=... -DOUTFILE=...
;            -DUNINSTALL_LIST=... -DICON=... installer.nsi
;   (and -DAUTHENTICODE_SIGN=COMMAND to sign the installer and the uninstaller)
; STAMP is the build stamp of Tessavo.exe ("2024-05-01 08:30:05"), VERSION its numeric form
; (2024.501.830.5, see src/core/build_stamp.cmake); STAGE is the folder of the files to install
; (Tessavo.exe, tessavo-compare.exe, tessavo-filelib.exe, with a shared Qt also the DLLs and
; plugin folders); UNINSTALL_LIST an include file with the Delete/RMDir lines of exactly those
; files, so that the uninstaller removes what was installed and nothing else; ICON the
; program's icon.
;
; Installs for the current user without administrator rights into
; %LOCALAPPDATA%\Programs\Tessavo (or the folder given with /D=, remembered for the next
; install), a folder the user may write to, so that the running program can replace its own
; executable in an upgrade.
;
; Command line (README, "For administrators"):
;   /S           silent; with /DESKTOP also a desktop shortcut; /D=FOLDER (last) the folder
; Exit codes:
;   0  installed
;   1  cancelled by the user
;   2  Tessavo.exe is running in the folder (a silent run gives up at once)
;   3  a later build of Tessavo is installed (the older one is not put over it)
;   4  Windows is older than Windows 10 version 1809 (build 17763)
;
; The user's configuration folder (%LOCALAPPDATA%\Quenlor\Tessavo: settings, log) and the
; passwords in the credential store are the user's, not the installation's: the uninstaller
; deletes them only when the user ticks that on its page (never in a silent run). What
; upgrades left in the upgrade folder there is always removed.

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef STAMP | VERSION | STAGE | OUTFILE | UNINSTALL_LIST | ICON
  !error "STAMP, VERSION, STAGE, OUTFILE, UNINSTALL_LIST and ICON must be defined (scripts/package-windows)"
!endif

!define PRODUCT "Tessavo"
!define PUBLISHER "Quenlor"
; The name of the Start-menu entry and of the desktop shortcut.
!define SHORTCUT_NAME "Tessavo 断线对比"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define CONFIG_DIR "$LOCALAPPDATA\Quenlor\Tessavo"
; Windows 10 version 1809.
!define MIN_WINDOWS_BUILD 17763

!define EXIT_RUNNING 2
!define EXIT_LATER_INSTALLED 3
!define EXIT_OLD_WINDOWS 4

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
; A second install (and an upgrade by a later installer) goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinVer.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tessavo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.UserDataPage un.UserDataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The installer's own version information.
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${STAMP}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${STAMP}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"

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
    SetErrorLevel ${EXIT_RUNNING}
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitUntilClosed ""
!insertmacro WaitUntilClosed "un."

Section "${PRODUCT}（必需）" SecMain
  SectionIn RO
  SetShellVarContext current
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The entry of earlier installers had the plain name.
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_NAME}.lnk" "$INSTDIR\Tessavo.exe" "" \
    "$INSTDIR\Tessavo.exe" 0 SW_SHOWNORMAL "" "断线记录与巡线车报告对比"
SectionEnd

; Unticked unless /DESKTOP is given or the shortcut is already there (.onInit).
Section /o "桌面快捷方式" SecDesktop
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${SHORTCUT_NAME}.lnk" "$INSTDIR\Tessavo.exe" "" \
    "$INSTDIR\Tessavo.exe" 0 SW_SHOWNORMAL "" "断线记录与巡线车报告对比"
SectionEnd

; Last: the uninstall entry of Apps & Features, with the size of everything installed.
Section "-Entry"
  SetShellVarContext current
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT_NAME}.lnk"
  ${EndIf}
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

; Whether the build stamp $0 ("YYYY-MM-DD HH:MM:SS") is later than this installer's: $0 becomes
; 1 or 0 (also 0 for a text that is no stamp). Date and time are compared as numbers, the time
; behind a leading 1 (NSIS reads a leading 0 as octal).
Function StampIsLaterThanOwn
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  StrLen $1 $0
  ${If} $1 == 19
    StrCpy $1 "$0" 4 0
    StrCpy $2 "$0" 2 5
    StrCpy $3 "$0" 2 8
    StrCpy $1 "$1$2$3"      ; YYYYMMDD of the stamp
    StrCpy $2 "$0" 2 11
    StrCpy $3 "$0" 2 14
    StrCpy $2 "1$2$3"
    StrCpy $3 "$0" 2 17
    StrCpy $2 "$2$3"        ; 1HHMMSS of the stamp
    ; Own stamp in the same form.
    StrCpy $0 "${STAMP}" 4 0
    StrCpy $3 "${STAMP}" 2 5
    StrCpy $0 "$0$3"
    StrCpy $3 "${STAMP}" 2 8
    StrCpy $0 "$0$3"
    ${If} $1 > $0
      StrCpy $4 1
    ${ElseIf} $1 == $0
      StrCpy $0 "${STAMP}" 2 11
      StrCpy $3 "${STAMP}" 2 14
      StrCpy $0 "1$0$3"
      StrCpy $3 "${STAMP}" 2 17
      StrCpy $0 "$0$3"
      ${If} $2 > $0
        StrCpy $4 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function .onInit
  SetShellVarContext current
  ; Windows 10 version 1809 or later (Windows 11 included).
  ${IfNot} ${AtLeastBuild} ${MIN_WINDOWS_BUILD}
    ${WinVerGetMajor} $0
    ${WinVerGetMinor} $1
    ${WinVerGetBuild} $2
    MessageBox MB_OK|MB_ICONSTOP \
      "${PRODUCT} 需要 Windows 10 版本 1809（内部版本 ${MIN_WINDOWS_BUILD}）或更高版本，包括 Windows 11。$\r$\n本机的 Windows 是 $0.$1（内部版本 $2），无法安装。" \
      /SD IDOK
    SetErrorLevel ${EXIT_OLD_WINDOWS}
    Quit
  ${EndIf}
  ; Never an older build over a later one (the installed program may have upgraded itself:
  ; it keeps DisplayVersion up to date).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  StrCpy $5 $0
  Call StampIsLaterThanOwn
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP \
      "已安装的 ${PRODUCT} 版本（$5）比本安装程序的版本（${STAMP}）新，不能用旧版本覆盖新版本。$\r$\n如确需改用旧版本，请先在“设置 → 应用 → 应用和功能”中卸载 ${PRODUCT}。" \
      /SD IDOK
    SetErrorLevel ${EXIT_LATER_INSTALLED}
    Quit
  ${EndIf}
  ; The desktop shortcut: /DESKTOP, or kept when it is there.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${ElseIf} ${FileExists} "$DESKTOP\${SHORTCUT_NAME}.lnk"
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; --- the uninstaller -----------------------------------------------------------------------

Var UnDeleteUserData ; 1 when the user ticked the box (never in a silent run)
Var UnUserDataBox

Function un.UserDataPage
  !insertmacro MUI_HEADER_TEXT "个人设置、日志和密码" "选择是否同时删除您本人的数据。"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 64u \
    "您的设置（数据库连接、列顺序）、日志（Tessavo.log）和保存在 Windows 凭据管理器中的三个数据库密码属于您本人，默认保留：重新安装后可以直接使用。$\r$\n$\r$\n位置：${CONFIG_DIR}"
  Pop $0
  ${NSD_CreateCheckbox} 0 72u 100% 14u "同时删除我的设置、日志和保存的密码"
  Pop $UnUserDataBox
  ${If} $UnDeleteUserData == 1
    ${NSD_Check} $UnUserDataBox
  ${EndIf}
  ${NSD_SetFocus} $UnUserDataBox
  nsDialogs::Show
FunctionEnd

Function un.UserDataPageLeave
  ${NSD_GetState} $UnUserDataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $UnDeleteUserData 1
  ${Else}
    StrCpy $UnDeleteUserData 0
  ${EndIf}
FunctionEnd

; Deletes the generic credential $0 of the user's credential store (CRED_TYPE_GENERIC).
Function un.DeleteCredential
  System::Call 'advapi32::CredDeleteW(w r0, i 1, i 0) i .r1'
  ${If} $1 != 0
    DetailPrint "已删除保存的密码：$0"
  ${EndIf}
FunctionEnd

!macro DeleteCredential NAME
  StrCpy $0 "${NAME}"
  Call un.DeleteCredential
!macroend

Function un.DeleteUserData
  DetailPrint "删除设置和日志：${CONFIG_DIR}"
  RMDir /r "${CONFIG_DIR}"
  RMDir "$LOCALAPPDATA\Quenlor"
  ; The passwords (src/db/connection_settings.cpp), under the names of this and earlier builds.
  !insertmacro DeleteCredential "Tessavo/ERPDB.Password"
  !insertmacro DeleteCredential "Tessavo/ROBOTDB.Password"
  !insertmacro DeleteCredential "Tessavo/FILELIB.Password"
  !insertmacro DeleteCredential "ERPDB.Password"
  !insertmacro DeleteCredential "ROBOTDB.Password"
  !insertmacro DeleteCredential "FILELIB.Password"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilClosed
  !include "${UNINSTALL_LIST}"
  ; What an interrupted upgrade may leave beside the program (the replacer's new copy).
  Delete "$INSTDIR\Tessavo.exe.copy_and_run-new"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT_NAME}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${SHORTCUT_NAME}.lnk"
  ; What upgrades left (downloaded builds, the replacer and its log): always
  ; (src/distrib/self_update.cpp, upgradeFolder()).
  RMDir /r "${CONFIG_DIR}\upgrade"
  ${If} $UnDeleteUserData == 1
    Call un.DeleteUserData
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
