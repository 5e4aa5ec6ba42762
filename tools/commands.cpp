/*
 * Carries out a parsed command line by choosing between describing files, building a DCX file,
 * converting one file and converting a batch. RunCommand settles info and dcx first, then treats
 * exactly two names as input and output unless the line asks for many or the second name looks
 * like another input. Whatever remains goes to ConvertAll.
 */
#include "commands.h"

#include <cerrno>
#include <cstdio>

#include "batch.h"
#include "dcx.h"
#include "help.h"
#include "messages.h"
#include "system.h"

namespace {

int InfoAll(const std::vector<std::string>& files, const Options& options) {
    bool allDone = true;
    for (const std::string& file : files) {
        // Info stands before the && so that it runs for each file, even after an earlier one
        // failed.
        allDone = Info(file, options, files.size() > 1) && allDone;
    }
    // Output is buffered, so a full disk may show only at this flush.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Report("cannot write the description: " + ErrnoText(errno));
        return kExitFailed;
    }
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace

int RunCommand(const CommandLine& line) {
    const std::string& command = line.command;
    const std::vector<std::string>& files = line.files;
    Options options = line.options;
    if (command == "info") return InfoAll(files, options);
    if (command == "dcx") return DcxBuild(files, options);

    const bool single = files.size() == 2 && !line.manyAsked && !LooksLikeInput(command, files[1]);
    if (single) {
        if (command == "save") return Save(files[0], files[1], options);
        if (options.to == ImageFormat::kUnknown) {
            if (files[1] == "-") return Usage("writing to standard output needs --to FORMAT");
            // A name without an extension means BMP; an unrecognised extension is an error, not a
            // guess.
            options.to = HasExtension(files[1]) ? FormatFromExtension(files[1]) : ImageFormat::kBmp;
            if (options.to == ImageFormat::kUnknown || options.to == ImageFormat::kPcx) {
                return Usage("cannot tell the format of '" + files[1] +
                             "' from its extension; give --to FORMAT");
            }
        }
        return Load(files[0], files[1], options);
    }
    for (const std::string& file : files) {
        if (file == "-") return Usage("'-' names one file only: give one input and one output");
    }
    if (!line.outDir.empty() && InspectPath(line.outDir).kind != PathKind::kDirectory) {
        return CannotWrite(line.outDir, "no such directory");
    }
    if (options.to == ImageFormat::kUnknown) options.to = ImageFormat::kBmp;
    return ConvertAll(command, files, line.outDir,
                      line.threads > 0 ? line.threads : DefaultThreadCount(), options);
}
