@echo off
rem Runs zova_divavizurov in the folder of this file and keeps its report in
rem reports\report_<date>_<time>.txt (what the program printed and, after a
rem failure, the chain of routines). The exit code is the program's, so the
rem Task Scheduler's "Last Run Result" shows 0 (normal end) or 1 (failure).
setlocal
cd /d "%~dp0"
if not exist reports mkdir reports
for /f %%s in ('powershell -NoProfile -Command "Get-Date -Format yyyy-MM-dd_HHmm"') do set stamp=%%s
zova_divavizurov.exe > "reports\report_%stamp%.txt" 2>&1
exit /b %errorlevel%
