// pcx: describes PCX files and converts them to and from BMP, PNG and netpbm files, one file
// or many at once, with `-` for standard input and output. PCX files are read and written
// by the codec library (pcx/pcx.h), the other formats by the image-file library
// (imagefile/), and everything the system does for the tool goes through its system layer
// (system.h, output_file.h).
//
// Outputs are written under a temporary name and renamed into place when complete, and stop
// signals remove them (output_file.h); the tool's progress callback asks the codec to stop
// at the next row once a stop signal has arrived.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "pcx/pcx.h"
#include "printable_name.h"
#include "system.h"

int main(int argc, char** argv) {
    FileSizeLimitFailsWrites();
    std::string problem;
    const std::vector<std::string> args = ProgramArguments(argc, argv, &problem);
    if (!problem.empty()) {
        Report(PrintableName(problem));
        return kExitFailed;
    }
    if (args.size() < 2) return Usage("");
    const std::string& command = args[1];
    if (command == "--version") {
        std::printf("pcx %s\nforms: %s\n", PCX_VERSION, pcx_forms());
        return FinishStdout(kExitOk);
    }
    if (IsHelp(command) || command == "help") return Help(args.size() > 2 ? args[2] : "");
    if (HelpOf(command) == nullptr) return Usage("unknown command '" + command + "'");
    CommandLine line;
    const int parsed = ParseCommandLine(args, &line);
    if (parsed >= 0) return parsed;
    return RunCommand(line);
}
