@ECHO OFF
REM SPDX-License-Identifier: MIT
REM NIGHTLY.BAT -- one night of the mail installation, for the Windows Task Scheduler.
REM It runs in its own folder, the installation's, with the tools and the mail program
REM on the PATH:
REM 1. tavex writes nximport.bat when a listed mail directory holds messages.
REM 2. The import batch, when it exists, with the busy marker IMPORT.FLG in place; the
REM    marker goes only when the batch ran through.
REM 3. vemtrax e appends the lines of the watched files that changed to export.nx2.
REM 4. purgox removes the *.MSG files of the directories of TAVEX.NX2, unless
REM    IMPORT.FLG is there.
REM NIGHTLY.LOG gets a line with the date and time at the start and the end of the
REM night and before each step. The exit status is that of the first step that failed.
REM Every night at 02:30, from an administrator's prompt:
REM   schtasks /Create /TN "mailtidy night" /TR "C:\MAIL\NIGHTLY.BAT" /SC DAILY /ST 02:30
CD /D "%~dp0"
SET NIGHT=0
>> NIGHTLY.LOG ECHO %DATE% %TIME% night starts in %CD%
>> NIGHTLY.LOG ECHO %DATE% %TIME% tavex SYSOP
tavex SYSOP
IF ERRORLEVEL 1 GOTO STOPPED
IF NOT EXIST nximport.bat GOTO WATCH
>> NIGHTLY.LOG ECHO %DATE% %TIME% nximport.bat
ECHO importing> IMPORT.FLG
CALL nximport.bat
IF ERRORLEVEL 1 GOTO UNFINISHED
DEL IMPORT.FLG
GOTO WATCH
:UNFINISHED
SET NIGHT=%ERRORLEVEL%
>> NIGHTLY.LOG ECHO %DATE% %TIME% the import batch failed with status %NIGHT%: IMPORT.FLG stays
:WATCH
>> NIGHTLY.LOG ECHO %DATE% %TIME% vemtrax e
vemtrax e
IF ERRORLEVEL 1 IF %NIGHT%==0 SET NIGHT=%ERRORLEVEL%
>> NIGHTLY.LOG ECHO %DATE% %TIME% purgox TAVEX.NX2 IMPORT.FLG
purgox TAVEX.NX2 IMPORT.FLG
IF ERRORLEVEL 1 IF %NIGHT%==0 SET NIGHT=%ERRORLEVEL%
GOTO END
:STOPPED
SET NIGHT=%ERRORLEVEL%
ECHO tavex stopped: no import and no purge tonight
>> NIGHTLY.LOG ECHO %DATE% %TIME% tavex failed with status %NIGHT%: no import and no purge tonight
:END
>> NIGHTLY.LOG ECHO %DATE% %TIME% night ends with status %NIGHT%
EXIT /B %NIGHT%
