/*
 * Provides the steps load and save share around the codec: turning rows over, converting
 * resolutions, preparing a temporary output, reacting to a stop signal and committing. The
 * expected order is PrepareOutput, the codec, AfterCodec, then CommitOutput.
 */
#include "conversion.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "messages.h"
#include "pcx/pcx.h"
#include "system.h"

namespace {

// numerator / denominator rounded to nearest, halves away from zero; denominator > 0.
int32_t RoundedQuotient(int64_t numerator, int64_t denominator) {
    const int64_t half = denominator / 2;
    // Division truncates towards zero, so half is added or subtracted according to the sign: 7 / 2
    // gives 4 and -7 / 2 gives -4.
    const int64_t q =
        numerator >= 0 ? (numerator + half) / denominator : (numerator - half) / denominator;
    return q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : static_cast<int32_t>(q);
}

}  // namespace

void FlipRows(const ImageBlockView& view) {
    const auto height = static_cast<size_t>(view.info.biHeight);
    if (height < 2) return;
    std::vector<uint8_t> row(view.rowBytes);
    // With an odd height the middle row stays where it is.
    for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = view.rows + top * view.rowBytes;
        uint8_t* b = view.rows + bottom * view.rowBytes;
        std::memcpy(row.data(), a, view.rowBytes);
        std::memcpy(a, b, view.rowBytes);
        std::memcpy(b, row.data(), view.rowBytes);
    }
}

int32_t PelsPerMetre(int32_t dotsPerInch) {
    // An inch is 0.0254 m: 96 dpi gives 960000 / 254, rounded to 3780, and DotsPerInch turns 3780
    // back into 96.
    return RoundedQuotient(int64_t{dotsPerInch} * 10000, 254);
}

int32_t DotsPerInch(int32_t pelsPerMetre) {
    return RoundedQuotient(int64_t{pelsPerMetre} * 254, 10000);
}

bool PrepareOutput(const std::string& out, TempOutput* temp, std::string* problem) {
    // Creating a temporary beside a directory could succeed, and the mistake would show only at
    // the commit.
    if (InspectPath(out).kind == PathKind::kDirectory) {
        *problem = "is a directory";
        return false;
    }
    if (!temp->Create(out)) {
        *problem = CreateErrnoText(errno);
        return false;
    }
    return true;
}

int AfterCodec(const std::string& name, int result, const Options& options) {
    if (!options.batch) {
        SetCodecCancels(false);
        if (StopRequested() != 0) EndByStopSignal();  // removes the temporary output
    }
    if (result == PCX_ECANCELLED) return Failed(name, "cancelled");
    return kExitOk;
}

int CommitOutput(const std::string& name, const std::string& out, TempOutput* temp,
                 const Options& options) {
    // Standard output has no temporary to commit.
    if (out == "-") return kExitOk;
    if (options.batch && StopRequested() != 0) return Failed(name, "cancelled");
    if (!temp->Commit()) return CannotWrite(out, CreateErrnoText(errno));
    return kExitOk;
}
