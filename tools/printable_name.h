// File names made safe to print on one line of a terminal.
#ifndef TOOLS_PRINTABLE_NAME_H
#define TOOLS_PRINTABLE_NAME_H

#include <cstddef>
#include <string>

// The name with every control character escaped: C0 controls as \n, \t and the like or
// \xHH, DEL as \x7F, the C1 controls (U+0080 to U+009F) and bytes that are not part of a
// well-formed UTF-8 sequence as \xHH for each byte. Everything else is kept as it is.
std::string PrintableName(const std::string& name);

// The length of the well-formed UTF-8 sequence of two to four bytes at text[at]; 0 when there
// is none there.
size_t Utf8SequenceLength(const std::string& text, size_t at);

#endif  // TOOLS_PRINTABLE_NAME_H
