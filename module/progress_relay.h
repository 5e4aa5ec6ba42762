/* For C++ callers (C++11 and later): a progress callback that may throw. ModuleRelayProgress
 * gives the entry point a progress target whose callback runs the caller's callable inside a
 * catch. An exception it throws cancels the call (the module then releases everything it took
 * and removes the file a save created), and ModuleRelayProgress throws it again once the entry
 * point has returned, in the caller's own frames. On Windows this is the way for an exception
 * to leave a callback: thrown straight out of it, it would have to unwind the DLLs' frames,
 * which their own C++ runtime cannot, and the process would end.
 *
 *   HGLOBAL block = ModuleRelayProgress(
 *       [&](int32_t line, int32_t lines) { return Report(line, lines); },  // may throw
 *       [&](ProgressTarget target) { return _TQPcxFileLoad(file, target, 0, 0, 0); });
 *
 * The callable gets the current and total lines and returns true to go on, false to cancel. */
#ifndef MODULE_PROGRESS_RELAY_H
#define MODULE_PROGRESS_RELAY_H

#include "module/module_interface.h"

#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#include <exception>

template <class Progress>
struct ModuleProgressRelay {
    ProgressRecord record;
    const Progress* progress;
    std::exception_ptr caught;

    static int32_t HOST_CALL Callback(int32_t current, int32_t total, int32_t, int32_t,
                                      void* context) {
        ModuleProgressRelay* relay = static_cast<ModuleProgressRelay*>(context);
        try {
            return (*relay->progress)(current, total) ? 1 : 0;
        } catch (...) {
            relay->caught = std::current_exception();
            return 0;
        }
    }
};

template <class Progress, class Call>
auto ModuleRelayProgress(const Progress& progress, const Call& call)
    -> decltype(call(static_cast<ProgressTarget>(0))) {
    ModuleProgressRelay<Progress> relay;
    relay.record.callback = &ModuleProgressRelay<Progress>::Callback;
    relay.record.context = &relay;
    relay.progress = &progress;
    auto result = call(reinterpret_cast<ProgressTarget>(&relay.record));
    if (relay.caught) std::rethrow_exception(relay.caught);
    return result;
}
#endif

#endif /* MODULE_PROGRESS_RELAY_H */
