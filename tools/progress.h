// The tool's progress bar on a terminal, one line on standard error,
//   Loading name.pcx [########            ]  42%
// rewritten in place whenever the percentage changes and ended with a newline; nothing is
// drawn when standard error is no terminal, with --quiet, or in a batch. Its callback also
// asks the codec to stop at the next row once a stop signal has arrived.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <cstdint>
#include <string>

struct ProgressBar {
    bool drawing = false;
    int32_t shown = -1;  // the percentage on screen, -1 before the first draw
    std::string title;
};

// Opens the bar (drawing 0% when it draws at all).
void OpenProgress(ProgressBar* bar, bool draw, const std::string& title);

// The codec's progress callback (context: the bar): row of rows done. Returns 0, which
// stops the codec, once a stop signal has arrived.
int ProgressRow(void* context, uint32_t row, uint32_t rows);

// Ends the line drawn, if any.
void CloseProgress(ProgressBar* bar);

#endif  // TOOLS_PROGRESS_H
