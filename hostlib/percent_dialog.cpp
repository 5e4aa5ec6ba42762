// The percent dialog: one process-wide progress bar drawn on a terminal as a single line,
//   title [########            ]  42%
// rewritten in place with a carriage return whenever the percentage changes, and ended with
// a newline when the dialog closes. On a descriptor that is not a terminal the dialog opens
// and draws nothing, so redirected output stays clean. The descriptor's system calls are in
// percent_dialog_posix.cpp and percent_dialog_win32.cpp.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/host_services.h"
#include "hostlib/host_internal.h"
#include "hostlib/percent_dialog_output.h"

namespace {

using hostlib::HostError;

constexpr int kBarCells = 20;
constexpr size_t kTitleLimit = 200;  // longer titles are cut

struct Dialog {
    std::mutex mutex;
    bool open = false;
    // open && output.drawing, set under the mutex; read without it by PercentProgress, which
    // then takes the mutex only while a bar is drawn.
    std::atomic<bool> drawing{false};
    hostlib::DialogOutput output;
    int32_t shown = -1;  // percentage on screen, -1 before the first draw
    std::string title;
};

Dialog& TheDialog() {
    static Dialog& dialog = *new Dialog;  // never destroyed: usable from static destructors
    return dialog;
}

void Draw(Dialog& dialog, int32_t percent) {
    const int32_t shown = std::clamp<int32_t>(percent, 0, 100);
    const int filled = shown * kBarCells / 100;
    std::string line = "\r";
    if (!dialog.title.empty()) line += dialog.title + " ";
    line += "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarCells - filled), ' ');
    line += "] ";
    const std::string number = std::to_string(percent);
    line.append(number.size() < 3 ? 3 - number.size() : 0, ' ');
    line += number + "%";
    hostlib::DialogOutputWrite(dialog.output, line);
    dialog.shown = percent;
}

void CloseLocked(Dialog& dialog) {
    if (!dialog.open) return;
    if (dialog.output.drawing && dialog.shown >= 0) hostlib::DialogOutputWrite(dialog.output, "\n");
    hostlib::DialogOutputClose(dialog.output);
    dialog.open = false;
    dialog.drawing.store(false, std::memory_order_relaxed);
    dialog.shown = -1;
    dialog.title.clear();
}

// Control characters would move the cursor and break the line; they are shown as '?'.
std::string CleanTitle(DialogArg title) {
    std::string text;
    if (title == 0) return text;
    for (const char* c = reinterpret_cast<const char*>(title); *c != '\0'; ++c) {
        if (text.size() == kTitleLimit) break;
        const auto byte = static_cast<unsigned char>(*c);
        text += byte < 0x20 || byte == 0x7F ? '?' : *c;
    }
    return text;
}

HostError OpenLocked(Dialog& dialog, DialogArg title, DialogArg descriptor) {
    std::string text = CleanTitle(title);
    hostlib::DialogOutput output;
    const HostError opened = hostlib::DialogOutputOpen(descriptor, output);
    if (opened != HostError::kNone) return opened;
    CloseLocked(dialog);  // a second open replaces the first dialog
    dialog.open = true;
    dialog.output = output;
    dialog.shown = -1;
    dialog.title = std::move(text);
    dialog.drawing.store(dialog.output.drawing, std::memory_order_relaxed);
    if (dialog.output.drawing) Draw(dialog, 0);
    return HostError::kNone;
}

// Percentage of finished lines: current counts from 0, so line current done means
// current + 1 of total. 64-bit products cannot overflow for any 32-bit arguments; the result
// stays between low and high.
int32_t PercentOf(int32_t current, int32_t total, int32_t low, int32_t high) {
    if (total <= 0) return high;
    const int64_t span = static_cast<int64_t>(high) - low;
    const int64_t part = (static_cast<int64_t>(current) + 1) * span / total;
    const int64_t bounded =
        std::clamp<int64_t>(part, std::min<int64_t>(0, span), std::max<int64_t>(0, span));
    return static_cast<int32_t>(low + bounded);
}

}  // namespace

extern "C" {

// reserved is accepted and ignored.
HOST_API int32_t PercentDlgOpen(DialogArg title, DialogArg descriptor, DialogArg reserved) {
    static_cast<void>(reserved);
    hostlib::CountUp(hostlib::g_counters.dialogOpens);
    try {
        Dialog& dialog = TheDialog();
        std::lock_guard<std::mutex> lock(dialog.mutex);
        return OpenLocked(dialog, title, descriptor) == HostError::kNone ? 1 : 0;
    } catch (...) {  // no memory for the title
        return 0;
    }
}

HOST_API int32_t PercentProgress(int32_t current, int32_t total, int32_t low, int32_t high,
                                 ProgressTarget target) {
    hostlib::CountUp(hostlib::g_counters.progressCalls);
    if (target != 0) {
        const auto* record = reinterpret_cast<const ProgressRecord*>(target);
        if (record->callback == nullptr) return 1;
        return record->callback(current, total, low, high, record->context);
    }
    try {
        Dialog& dialog = TheDialog();
        if (!dialog.drawing.load(std::memory_order_relaxed)) return 1;
        std::lock_guard<std::mutex> lock(dialog.mutex);
        if (!dialog.open || !dialog.output.drawing) return 1;
        const int32_t percent = PercentOf(current, total, low, high);
        if (percent != dialog.shown) Draw(dialog, percent);
    } catch (...) {  // no memory for the line: the bar is skipped, the work goes on
    }
    return 1;
}

HOST_API void PercentDlgClose(void) {
    hostlib::CountUp(hostlib::g_counters.dialogCloses);
    Dialog& dialog = TheDialog();
    std::lock_guard<std::mutex> lock(dialog.mutex);
    CloseLocked(dialog);
}

}  // extern "C"
