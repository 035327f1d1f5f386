#pragma once
// The crash log. A fault that ends the process (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT; an uncaught C++ exception ends in SIGABRT) appends one
// entry to a log file beside the executable, in code page 936, then lets the
// process die of the same signal so its exit status still shows the crash.
//
// Entry:
//   2024-05-01 12:00:00<TAB>程序异常
//   线程：<tid> 代码：0x<signal>  标志：0x<si_code>  地址：0x<pc>  参数：<n>  <params> \n
//   模块：<file of the module holding pc> \n
//   堆栈信息如下：\n
//   Offset：0x<address> <symbol or "Unknown symbol"> \n      (one per frame)
//   \n
// Numbers print with at least 8 hexadecimal digits and never lose the upper
// half of a 64-bit value. SIGSEGV and SIGBUS carry two parameters: the
// access kind (0 read, 1 write, 8 instruction fetch) and the faulting data
// address. Symbols come from the dynamic symbol table (link executables with
// ENABLE_EXPORTS so their own functions are named); line information is not
// available inside a signal handler, so frames never carry it.
//
// Everything the handler needs is prepared by the install call: the log
// path, the code page converter, the unwinder, the time zone offsets and an
// alternate signal stack for the installing thread (so a stack overflow of
// that thread is logged too). The handler itself only does
// async-signal-safe work on bounded static buffers.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Log path for an executable: the extension of the file name (from its last
// '.', unless the name starts with it) is dropped and "_dump.log" appended.
// "/opt/app.v2/PelkoCamera" gives "/opt/app.v2/PelkoCamera_dump.log".
std::string CrashLogPathFor(std::string_view executablePath);

// Installs the handler for the running executable's log
// (CrashLogPathFor(/proc/self/exe)). Returns false (traced) when nothing
// could be installed.
bool InstallCrashExceptionFilter();
// The same with the log named after executablePath; the module texts still
// name the real executable.
bool InstallCrashExceptionFilter(const std::string& executablePath);

// The fatal-signal handler (SA_SIGINFO form). Does not return to the fault:
// the process ends with the signal it received.
void CrashExceptionFilter(int signal, siginfo_t* info, void* context);

// Writes each parameter as at least 8 upper-case hexadecimal digits and a
// space into buffer (NUL-terminated, cut to size - 1 bytes); an empty text
// when count is 0. Returns the length written. Async-signal-safe.
size_t FormatExceptionParams(char* buffer, size_t size, const std::uint64_t* params, int count);

// Writes the file path of the module that holds address into buffer
// (NUL-terminated, cut to size - 1 bytes) and returns its length; writes
// nothing and returns 0 when no module holds it.
size_t GetModuleNameOfAddress(char* buffer, size_t size, const void* address);
