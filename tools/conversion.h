// What load and save share: the bitmap block they hold, the output they prepare, and the one
// aftermath of a conversion (a stop signal, the commit).
#ifndef TOOLS_CONVERSION_H
#define TOOLS_CONVERSION_H

#include <new>
#include <string>

#include "imagefile/image_block.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "platform/windows_kernel.h"

// A bitmap block the tool holds.
class OwnedBlock {
  public:
    explicit OwnedBlock(HGLOBAL block = nullptr) : block_(block) {}
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() {
        if (block_ != nullptr) GlobalFree(block_);
    }
    HGLOBAL Get() const { return block_; }
    void Reset(HGLOBAL block) {
        if (block_ != nullptr) GlobalFree(block_);
        block_ = block;
    }

  private:
    HGLOBAL block_;
};

// Reverses the order of the rows in place: the codec's rows run top-down, a block's bottom-up.
void FlipRows(const ImageBlockView& view);

// The resolutions of the two forms: dots per inch (PCX) and pixels per metre (bitmaps),
// rounded to nearest.
int32_t PelsPerMetre(int32_t dotsPerInch);
int32_t DotsPerInch(int32_t pelsPerMetre);

// The output must not be a directory; its temporary is made beside it. False with the reason.
bool PrepareOutput(const std::string& out, TempOutput* temp, std::string* problem);

// After the codec has run for the file called name: with one file a stop signal that has
// arrived ends the process now (removing the temporary); in a batch the file is "cancelled".
// kExitOk when the conversion may go on.
int AfterCodec(const std::string& name, int result, const Options& options);

// After the output is written: commits it (or says "cancelled" in a batch that is stopping).
int CommitOutput(const std::string& name, const std::string& out, TempOutput* temp,
                 const Options& options);

// Runs the conversion of in; when memory runs out anywhere in it, the file fails on its own
// ("not enough memory"), everything it held released on the way out, and the others go on.
template <class Convert>
int FailedAlone(const std::string& in, Convert convert) {
    try {
        return convert();
    } catch (const std::bad_alloc&) {
        return Failed(NameOf(in, kStdinName), NoMemoryText());
    }
}

#endif  // TOOLS_CONVERSION_H
