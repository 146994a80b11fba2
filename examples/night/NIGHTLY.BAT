@ECHO OFF
REM SPDX-License-Identifier: MIT
REM One night of the mail installation in this folder, by the night runner mailnight.
mailnight "%~dp0."
