@ECHO OFF
REM NIGHTLY.BAT -- one night of the mail installation, for the DOS or Windows scheduler.
REM Run it in the installation's directory; the tools and the mail program on the PATH.
REM 1. tavex writes nximport.bat when a listed mail directory holds messages.
REM 2. The import batch, when it exists, with the busy marker IMPORT.FLG in place.
REM 3. vemtrax e appends the lines of the watched files that changed to export.nx2.
REM 4. purgox removes the *.MSG files of the directories of TAVEX.NX2, unless
REM    IMPORT.FLG is there.
tavex SYSOP
IF ERRORLEVEL 1 GOTO STOPPED
IF NOT EXIST nximport.bat GOTO WATCH
ECHO importing> IMPORT.FLG
CALL nximport.bat
DEL IMPORT.FLG
:WATCH
vemtrax e
purgox TAVEX.NX2 IMPORT.FLG
GOTO END
:STOPPED
ECHO tavex stopped: no import and no purge tonight
:END
