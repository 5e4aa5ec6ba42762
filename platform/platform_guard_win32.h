// PlatformGuard and PlatformFinally on 32-bit Windows with GCC, which has no __try. Each
// pushes a handler record on the thread's exception chain (the list that starts at fs:0)
// for the time of its body; the system's dispatcher calls these handlers for a
// RaiseException and for a hardware fault alike. Included through platform/platform_guard.h
// only.
//
// PlatformGuard's handler, when it accepts the exception, has RtlUnwind call every handler
// above it for the unwind (a PlatformFinally's release step among them) and take those
// records off the chain, takes its own off, and jumps back into PlatformGuard, which returns
// 0. An exception it does not accept goes on to the handlers below it. C++ exceptions do not
// travel this chain (the compiler's model is DWARF tables): they are caught by try/catch as
// on POSIX, with the record taken off first.
//
// The chain's head is read and written with inline assembly rather than through
// NtCurrentTeb(), which GCC 12 flags with a false -Warray-bounds.
#ifndef PLATFORM_PLATFORM_GUARD_WIN32_H
#define PLATFORM_PLATFORM_GUARD_WIN32_H

#if !defined(__i386__) || !defined(__GNUC__)
#error "platform_guard_win32.h is the guard for 32-bit x86 Windows built with GCC"
#endif

#include <type_traits>
#include <utility>

// A record of the exception chain, laid out as the system's EXCEPTION_REGISTRATION_RECORD:
// the next record, then the handler. The guards' own fields follow.
struct PlatformChainRecord {
    PlatformChainRecord* next;
    EXCEPTION_DISPOSITION(__cdecl* handler)
    (EXCEPTION_RECORD* exception, void* establisher, CONTEXT* context, void* dispatcher);
};

inline PlatformChainRecord* PlatformChainHead() {
    PlatformChainRecord* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

inline void PlatformSetChainHead(PlatformChainRecord* head) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

inline bool PlatformIsUnwinding(const EXCEPTION_RECORD* exception) {
    return (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

struct PlatformGuardRecord {
    PlatformChainRecord link;
    DWORD code;
    void* resume[5];  // __builtin_setjmp buffer: where the handler jumps back to
};

// Runs after RtlUnwind has left this guard's record at the head of the chain. RtlUnwind may
// not keep ebx, esi and edi, so nothing from before the call is used: the record is read
// back from the chain.
[[noreturn]] inline void PlatformGuardResume() {
    auto* record = reinterpret_cast<PlatformGuardRecord*>(PlatformChainHead());
    PlatformSetChainHead(record->link.next);
    __builtin_longjmp(record->resume, 1);
}

extern "C" inline EXCEPTION_DISPOSITION __cdecl PlatformGuardHandler(EXCEPTION_RECORD* exception,
                                                                     void* establisher,
                                                                     CONTEXT* /*context*/,
                                                                     void* /*dispatcher*/) {
    if (PlatformIsUnwinding(exception)) return ExceptionContinueSearch;
    const auto* record = static_cast<const PlatformGuardRecord*>(establisher);
    if (record->code != PLATFORM_ANY_EXCEPTION && exception->ExceptionCode != record->code) {
        return ExceptionContinueSearch;
    }
    RtlUnwind(establisher, nullptr, exception, nullptr);
    PlatformGuardResume();
}

// Calls the body out of line. GCC keeps the place __builtin_setjmp returns to only when a
// call follows it (a jump back can only come out of a call); a body inlined whole, such as
// a bare store that faults, would leave none, and the jump would land nowhere.
template <class Body>
__attribute__((noipa)) void PlatformGuardCall(Body& body) {
    body();
}

template <class Body>
__attribute__((noinline)) int PlatformGuard(DWORD code, Body&& body) {
    PlatformGuardRecord record;
    record.link.handler = &PlatformGuardHandler;
    record.code = code;
    if (__builtin_setjmp(record.resume) != 0) return 0;  // the handler accepted an exception
    record.link.next = PlatformChainHead();
    PlatformSetChainHead(&record.link);
    try {
        PlatformGuardCall(body);
    } catch (...) {
        PlatformSetChainHead(record.link.next);
        if (code != PLATFORM_ANY_EXCEPTION) throw;
        return 0;
    }
    PlatformSetChainHead(record.link.next);
    return 1;
}

struct PlatformFinallyRecord {
    PlatformChainRecord link;
    void (*release)(void* context);
    void* context;
};

extern "C" inline EXCEPTION_DISPOSITION __cdecl PlatformFinallyHandler(EXCEPTION_RECORD* exception,
                                                                       void* establisher,
                                                                       CONTEXT* /*context*/,
                                                                       void* /*dispatcher*/) {
    if (PlatformIsUnwinding(exception)) {
        const auto* record = static_cast<const PlatformFinallyRecord*>(establisher);
        record->release(record->context);
    }
    return ExceptionContinueSearch;
}

template <class Body, class Release>
inline void PlatformFinally(Body&& body, Release&& release) {
    using ReleaseType = std::remove_reference_t<Release>;
    PlatformFinallyRecord record;
    record.link.handler = &PlatformFinallyHandler;
    record.release = [](void* context) { (*static_cast<ReleaseType*>(context))(); };
    record.context = const_cast<void*>(static_cast<const volatile void*>(&release));
    record.link.next = PlatformChainHead();
    PlatformSetChainHead(&record.link);
    try {
        body();
    } catch (...) {
        PlatformSetChainHead(record.link.next);
        release();
        throw;
    }
    PlatformSetChainHead(record.link.next);
}

#endif  // PLATFORM_PLATFORM_GUARD_WIN32_H
