// DCX, the multi-page container, in the tool: `pcx info` and `pcx load` of a DCX file (one
// description or one output per page), `pcx dcx` that builds one from images of any format
// the tool reads, and the damaged-file warning that loads of PCX files and DCX pages share.
#ifndef TOOLS_DCX_H
#define TOOLS_DCX_H

#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_block.h"
#include "options.h"
#include "pcx/pcx.h"

// Whether path names a DCX file: a file (not standard input) that starts with the DCX magic
// number.
bool IsDcxFile(const std::string& path);

// pcx info of a DCX file: one description per page (JSON: one object per page with "Page",
// counted from 1), or the page given by --page. False when it failed (its line printed).
bool DcxInfo(const std::string& file, const Options& options, bool named);

// pcx load of a DCX file: every page as OUT-1.EXT, OUT-2.EXT ..., or the page --page names as
// OUT. Nothing is written unless every page can be read. 0, or 1 with the line printed.
int DcxLoad(const std::string& in, const std::string& out, const Options& options);

// pcx dcx OUT.dcx IN...: each input (PCX, DCX pages, BMP, PNG, netpbm) one page or more, in
// the layout every reader opens (4 x 1 for 3 to 16 colours with --packed). Exit status.
int DcxBuild(const std::vector<std::string>& files, const Options& options);

// After a decode that gave warnings: a file whose data ended early is refused with --strict
// (true, the line printed), else named on standard error with the last row decoded; a 1-bit
// palette of one colour shown black and white is named on standard error.
bool DamagedRefused(const std::string& name, const pcx_image& image, const Options& options);

#endif  // TOOLS_DCX_H
