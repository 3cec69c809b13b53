@echo off
rem The nightly task: runs zova_divavizurov in the folder of this file, then
rem "chaincheck --last-run", which tells store by store what the run
rem processed and what it skipped, and keeps both in
rem reports\report_<date>_<time>.txt. Ends with chaincheck's exit code: 0
rem when the run ended and skipped nothing, 1 otherwise, so the Task
rem Scheduler's "Last Run Result" tells the truth about the night (the
rem program's own exit code, written in the report, is 0 even when it
rem skipped a store).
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
exit /b %errorlevel%
