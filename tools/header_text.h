// The header fields `pcx info` shows for a PCX file or a DCX page.
#ifndef TOOLS_HEADER_TEXT_H
#define TOOLS_HEADER_TEXT_H

#include <string>

#include "pcx/pcx.h"

// Every header field the description of `pcx info` shows after ImageSize, in words (lines
// "Name: value") or as JSON members ("Version": 5, ... "Colormap": [48 numbers]).
std::string HeaderFieldsText(const pcx_info& info, bool json);

#endif  // TOOLS_HEADER_TEXT_H
