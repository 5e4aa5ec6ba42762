/*
 * Draws a percentage bar on standard error and passes stop requests on to the codec. OpenProgress
 * resets the state and draws 0%, ProgressRow redraws when the percentage changes, and
 * CloseProgress ends the line. All three share one ProgressBar, which must outlive the codec call
 * that uses it as context.
 */
#include "progress.h"

#include <cstdio>

#include "output_file.h"

namespace {

constexpr int kBarCells = 20;
constexpr size_t kTitleLimit = 200;  // longer titles are cut

void Draw(ProgressBar* bar, int32_t percent) {
    const int filled = percent * kBarCells / 100;
    std::string line = "\r";
    if (!bar->title.empty()) line += bar->title + " ";
    line += "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarCells - filled), ' ');
    line += "] ";
    const std::string number = std::to_string(percent);
    // Padding to three places keeps the line's length constant, so each redraw covers the last.
    line.append(number.size() < 3 ? 3 - number.size() : 0, ' ');
    line += number + "%";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    bar->shown = percent;
}

}  // namespace

void OpenProgress(ProgressBar* bar, bool draw, const std::string& title) {
    *bar = ProgressBar{};
    bar->drawing = draw;
    if (!draw) return;
    // Control characters would move the cursor and break the line; they are shown as '?'.
    for (const char c : title) {
        if (bar->title.size() == kTitleLimit) break;
        const auto byte = static_cast<unsigned char>(c);
        bar->title += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    Draw(bar, 0);
}

int ProgressRow(void* context, uint32_t row, uint32_t rows) {
    // Tested before the bar, so stopping works even when nothing is drawn.
    if (StopRequested() != 0) return 0;
    auto* bar = static_cast<ProgressBar*>(context);
    if (bar == nullptr || !bar->drawing || rows == 0) return 1;
    // Rows count from 0: row 23 of 48 gives 24 * 100 / 48 = 50.
    const auto percent = static_cast<int32_t>((uint64_t{row} + 1) * 100 / rows);
    if (percent != bar->shown) Draw(bar, percent > 100 ? 100 : percent);
    return 1;
}

void CloseProgress(ProgressBar* bar) {
    if (bar->drawing && bar->shown >= 0) std::fputs("\n", stderr);
    *bar = ProgressBar{};
}
