@echo off
rem The nightly task: runs zova_divavizurov in the folder of this file, then
rem "chaincheck --last-run", which tells store by store what the run
rem processed and what it skipped, and keeps both in
rem reports\report_<date>_<time>.txt. Ends with the program's own exit
rem code when that is not 0 (1: a fatal error; 9009: it could not be
rem started), otherwise with chaincheck's: 0 when the run ended and skipped
rem nothing, 1 otherwise, so the Task Scheduler's "Last Run Result" tells
rem the truth about the night (the program's own exit code, written in the
rem report, is 0 even when it skipped a store). A program that stopped
rem before it stamped the registry leaves the night before as the last run
rem on record, which chaincheck finds ended: its 0 alone would hide that
rem night.
setlocal
cd /d "%~dp0"
if not exist reports mkdir reports
rem The movement job's work table goes to tmp\ where the file system refuses
rem the name mem:_mov.
if not exist tmp mkdir tmp
rem The date and time as this machine writes them, made fit for a file name.
set stamp=%date%_%time%
set stamp=%stamp:/=-%
set stamp=%stamp:.=-%
set stamp=%stamp::=-%
set stamp=%stamp:,=-%
set stamp=%stamp: =_%
rem A second run within the same minute gets a name of its own.
set report=reports\report_%stamp%.txt
set n=1
:unique
if not exist "%report%" goto named
set /a n+=1
set report=reports\report_%stamp%_%n%.txt
goto unique
:named
zova_divavizurov.exe > "%report%" 2>&1
set runcode=%errorlevel%
>> "%report%" echo.
>> "%report%" echo.
>> "%report%" echo zova_divavizurov ended with exit code %runcode%
chaincheck.exe --last-run >> "%report%" 2>&1
set checkcode=%errorlevel%
if not "%runcode%"=="0" exit /b %runcode%
exit /b %checkcode%
