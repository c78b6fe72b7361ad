; The Windows installer of Vorn, made by scripts/package-windows with
; makensis. The files come from the staging directory of `cmake --install`
; through vorn-files.nsh, which the script writes: the uninstaller removes
; those files by name and then the folders if they are empty, never a folder
; tree, so what a user keeps in the install folder stays.
;
;   makensis -DVORN_VERSION=2.0.0 -DVORN_FILES=<vorn-files.nsh> -DVORN_OUTPUT=<setup.exe> vorn.nsi
;   [-DVORN_HAS_DEMO] [-DVORN_HAS_SIM]
;
; Silent install: setup.exe /S [/AllUsers | /CurrentUser] [/D=C:\path]
; (/D= last, unquoted). Per machine (the default for an administrator) into
; Program Files\Vorn, per user into %LOCALAPPDATA%\Programs\Vorn. The PATH is
; left alone: the programs are run by their path or from the Start menu.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define VORN_NAME "Vorn"
!define VORN_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorn"
!define VORN_STARTMENU "$SMPROGRAMS\Vorn"

Name "${VORN_NAME} ${VORN_VERSION}"
OutFile "${VORN_OUTPUT}"
BrandingText "${VORN_NAME} ${VORN_VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "Vorn"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_FUNCTION KeepCommandLineDirectory
; The uninstaller takes its mode from where it was registered (un.onInit).
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${VORN_FILES}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VORN_VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${VORN_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VORN_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VORN_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${VORN_NAME} ${VORN_VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "2026 The Vorn client developers"

Var CommandLineDirectory

; MultiUser.nsh sets the default folder of the chosen mode; a folder given
; with /D= wins over it.
Function KeepCommandLineDirectory
  ${If} $CommandLineDirectory != ""
    StrCpy $INSTDIR $CommandLineDirectory
  ${EndIf}
FunctionEnd

Function .onInit
  StrCpy $CommandLineDirectory $INSTDIR
  !insertmacro MULTIUSER_INIT
FunctionEnd

Section "Programs and library" SectionPrograms
  SectionIn RO
  !insertmacro VORN_INSTALL_PROGRAMS
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${VORN_UNINSTALL_KEY}" "DisplayName" "${VORN_NAME} ${VORN_VERSION}"
  WriteRegStr SHCTX "${VORN_UNINSTALL_KEY}" "DisplayVersion" "${VORN_VERSION}"
  WriteRegStr SHCTX "${VORN_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${VORN_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${VORN_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${VORN_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${VORN_UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Development files" SectionDevelopment
  !insertmacro VORN_INSTALL_DEVELOPMENT
SectionEnd

Section "Start menu entries" SectionStartMenu
  CreateDirectory "${VORN_STARTMENU}"
!ifdef VORN_HAS_DEMO
  CreateShortcut "${VORN_STARTMENU}\Vorn dongle demo.lnk" "$INSTDIR\bin\vorn-dongle-demo.exe"
!endif
!ifdef VORN_HAS_SIM
  CreateShortcut "${VORN_STARTMENU}\Vorn dongle simulator.lnk" "$INSTDIR\bin\vorn-dongle-sim.exe"
!endif
SectionEnd

Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${VORN_UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Per machine when the machine's uninstall entry names this folder, else
; per user.
Function un.onInit
  ReadRegStr $0 HKLM "${VORN_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "${VORN_STARTMENU}\Vorn dongle demo.lnk"
  Delete "${VORN_STARTMENU}\Vorn dongle simulator.lnk"
  RMDir "${VORN_STARTMENU}"
  !insertmacro VORN_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The entry of another install (another folder) stays.
  ReadRegStr $0 SHCTX "${VORN_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey SHCTX "${VORN_UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
