// Structured exceptions over signals.  One dispatcher handles SIGSEGV,
// SIGBUS, SIGILL and SIGFPE on the thread's alternate stack: it maps the
// signal to a Windows exception code, offers it to the vectored handlers,
// then to the thread's guards from the innermost out, and last to the
// unhandled-exception filter (the crash filter).  When nobody takes it the
// signal's default action ends the process.
//
// A guard replaces a __try/__except block:
//
//   HostGuard guard;
//   hostGuardPush(&guard, filter, data);
//   if (sigsetjmp(guard.jump, 1) == 0) {
//     ... guarded code ...
//     hostGuardPop(&guard);
//   } else {
//     ... guard.record holds the exception; the guard is already popped ...
//   }
//
// Code between push and pop must hold nothing that needs unwinding.  A
// guard pushed by an exception handler or filter catches the faults of its
// own guarded code too.
#pragma once
#include <csetjmp>
#include "hostTypes.h"

enum : DWORD {
  EXCEPTION_GUARD_PAGE = 0x80000001,
  EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002,
  EXCEPTION_BREAKPOINT = 0x80000003,
  EXCEPTION_SINGLE_STEP = 0x80000004,
  EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
  EXCEPTION_IN_PAGE_ERROR = 0xC0000006,
  EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025,
  EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
  EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D,
  EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F,
  EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090,
  EXCEPTION_FLT_OVERFLOW = 0xC0000091,
  EXCEPTION_FLT_STACK_CHECK = 0xC0000092,
  EXCEPTION_FLT_UNDERFLOW = 0xC0000093,
  EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094,
  EXCEPTION_INT_OVERFLOW = 0xC0000095,
  EXCEPTION_PRIV_INSTRUCTION = 0xC0000096,
  EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
  EXCEPTION_NONCONTINUABLE = 0x1,
  EXCEPTION_MAXIMUM_PARAMETERS = 15,
};

// Filter answers.
enum : LONG {
  EXCEPTION_EXECUTE_HANDLER = 1,
  EXCEPTION_CONTINUE_SEARCH = 0,
  EXCEPTION_CONTINUE_EXECUTION = -1,
};

// 80 bytes.  For an access violation, information[0] is 0 read, 1 write or
// 8 execute and information[1] the faulting address.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD *ExceptionRecord;
  LPVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The integer registers of the interrupted code.  A handler answering
// EXCEPTION_CONTINUE_EXECUTION resumes with the registers as it left them.
struct CONTEXT {
  DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
  DWORD Ebp, Eip, EFlags, Esp;
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD *ExceptionRecord;
  CONTEXT *ContextRecord;
};

typedef LONG (*PVECTORED_EXCEPTION_HANDLER)(EXCEPTION_POINTERS *pointers);
typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS *pointers);
// A guard's filter; data is the pointer given at push.  A null filter
// accepts every exception.
typedef LONG (*HostGuardFilter)(EXCEPTION_POINTERS *pointers, void *data);

struct HostGuard {
  sigjmp_buf jump;
  HostGuard *previous;
  HostGuardFilter filter;
  void *data;
  int dispatchDepth;        // signal dispatches running when it was pushed
  EXCEPTION_RECORD record;  // the exception that ended the guarded code
};

// Installs the dispatcher once and gives the calling thread its alternate
// signal stack (64 KiB) when it has none.  Threads made by CreateThread, a
// guard push and the handler calls below do this themselves; the main
// thread calls it at start-up.
void hostSignalPrepareThread();
void hostGuardPush(HostGuard *guard, HostGuardFilter filter, void *data);
void hostGuardPop(HostGuard *guard);
// A barrier ends the search of the guards: an exception raised above it
// goes to the filter of last resort, never to a guard below it.
void hostGuardPushBarrier(HostGuard *guard);
// Removes the guard and every guard pushed after it.
void hostGuardCut(HostGuard *guard);

// Vectored handlers see every exception before the guards; first puts the
// handler before the others.  Answers a handle for removal.
void *AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
ULONG RemoveVectoredExceptionHandler(void *handle);
// Sets the filter of last resort and answers the previous one.  Without one
// the host's crash filter writes the exception and a stack trace to
// standard error.  Unless a filter continues execution, the exception then
// ends the process (by its signal).
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// Dispatches a software exception as the signal dispatcher would; returns
// when a handler continues execution, else ends where a guard took it or
// ends the process.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR *arguments);
// The exception code of a signal and its si_code.
DWORD hostExceptionCode(int signalNumber, int signalCode);
