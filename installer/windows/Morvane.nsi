; The player's installer of the Windows launcher, built by makensis from the
; Windows build (installer/windows/CMakeLists.txt writes Settings.nsh with
; the build's own values and passes its path as SETTINGS).
;
; Everything is per user: the launcher keeps the game's data and its log
; beside itself and updates itself in place, so its folder must be one the
; player can write without elevation (the per-user programs folder), and the
; Start-menu entry and the uninstall entry are the user's own.
;
; The uninstaller removes the launcher, itself, the Start-menu entry and the
; uninstall entry. The game's data (everything else in the folder, the
; per-user data folder and the settings key) goes only when the player says
; so: the uninstaller asks, and a silent uninstall (/S) keeps it unless
; /REMOVEDATA is given.

; A 64-bit program like the launcher it carries: a 64-bit Windows (and a
; 64-bit Wine alone) runs it without the 32-bit layer.
Target amd64-unicode
!include "${SETTINGS}"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define LAUNCHER_FILE "${LAUNCHER_NAME}.exe"
!define UNINSTALLER_FILE "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
!ifdef ICON_FILE
  Icon "${ICON_FILE}"
  UninstallIcon "${ICON_FILE}"
!endif

; No copyright line to show.
!pragma warning disable 9100
VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

DirText "${PRODUCT} keeps its game data in this folder, so it must be one of its own: a new or empty folder, or that of an earlier install." "Folder"
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var RemoveData

; A folder the uninstaller may later empty whole (when the player removes the
; game data) must hold nothing but this game: a new or empty folder, an
; earlier install, or the data an earlier uninstall kept (the launcher's log
; is in every folder it ran in).
Function IsGameFolder
  Pop $0
  StrCpy $1 1
  IfFileExists "$0\*.*" 0 done
  IfFileExists "$0\${LAUNCHER_FILE}" done
  IfFileExists "$0\r3dlog.txt" done
  FindFirst $2 $3 "$0\*.*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      StrCpy $1 0
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
done:
  Push $1
FunctionEnd

Function .onVerifyInstDir
  Push $INSTDIR
  Call IsGameFolder
  Pop $0
  ${If} $0 != 1
    Abort
  ${EndIf}
FunctionEnd

; A silent install shows no directory page: its folder (/D=) is checked here.
Function .onInit
  ${If} ${Silent}
    Push $INSTDIR
    Call IsGameFolder
    Pop $0
    ${If} $0 != 1
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=${LAUNCHER_FILE}" "${LAUNCHER_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"

  ; The shortcut starts the launcher in its own folder (the working folder is
  ; the output path), where it expects to run.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER_FILE}" "" "$INSTDIR\${LAUNCHER_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section Uninstall
  Delete "$INSTDIR\${LAUNCHER_FILE}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"

  ${If} $RemoveData != 1
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove the game data, its log and your ${PRODUCT} settings from this computer?$\n$\n$INSTDIR" \
      /SD IDNO IDNO keep
    StrCpy $RemoveData 1
  ${EndIf}
keep:
  ${If} $RemoveData == 1
    RMDir /r "$INSTDIR"
    RMDir /r "$LOCALAPPDATA\${USER_FOLDER}"
    DeleteRegKey HKCU "Software\${USER_FOLDER}"
    ; The maker's folder and key go too when no other game of theirs uses them.
    !ifdef USER_FOLDER_PARENT
      RMDir "$LOCALAPPDATA\${USER_FOLDER_PARENT}"
      DeleteRegKey /ifempty HKCU "Software\${USER_FOLDER_PARENT}"
    !endif
  ${Else}
    ; Only if the launcher never ran there.
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
