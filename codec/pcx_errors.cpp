// The texts of the error codes, and what the library says of itself.
#include "common/fast_forms.h"
#include "pcx/pcx.h"

#ifndef PCX_VERSION_TEXT
// Used only when the build doesn't define the text itself.
#define PCX_VERSION_TEXT "1.0.0"
#endif

// Each text is a string literal, so it stays valid for the whole run and callers must not free or
// change it.
const char* PCX_CALL pcx_strerror(int error) {
    switch (error) {
        case PCX_OK:
            return "success";
        case PCX_EINVAL:
            return "invalid argument";
        case PCX_EMEM:
            return "not enough memory";
        case PCX_EEMPTY:
            return "file is empty";
        case PCX_ENOT_PCX:
            return "not a PCX file";
        case PCX_ESHORT_HEADER:
            return "truncated header";
        case PCX_ENOT_RLE:
            return "not run-length coded";
        case PCX_ELAYOUT:
            return "unsupported layout";
        case PCX_ESIZE:
            return "bad image size";
        case PCX_ESHORT_LINES:
            return "scan lines too short for the width";
        case PCX_ETOO_LARGE:
            return "image too large";
        case PCX_ENO_PALETTE:
            return "256-colour palette missing";
        case PCX_EPIXEL_LIMIT:
            return "more pixels than the limit";
        case PCX_ECANCELLED:
            return "cancelled";
        // Seen by callers of pcx_encode; pcx_encode_memory turns it into PCX_EMEM, since there a
        // failed write means the block could not grow.
        case PCX_EWRITE:
            return "write failed";
        // Decoding and encoding also return this for a stride shorter than one row.
        case PCX_EBUFFER:
            return "buffer too small";
        case PCX_EFORMAT:
            return "format not available for this image";
        case PCX_EDEPTH:
            return "bits per pixel cannot be saved in that layout";
        case PCX_ENOT_DCX:
            return "not a DCX file";
        case PCX_EDCX_TABLE:
            return "DCX page table without a page or an end";
        case PCX_EDCX_PAGE:
            return "DCX page outside the file";
        // Any other number gets a text as well, so the result is never null and can be printed
        // unchecked.
        default:
            return "unknown error";
    }
}

const char* PCX_CALL pcx_version(void) {
    return PCX_VERSION_TEXT;
}

const char* PCX_CALL pcx_forms(void) {
    return FastFormsText();
}
