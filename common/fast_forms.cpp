// The one place where the processor is examined, and the chooser of every fast routine's form.
#include "common/fast_forms.h"

#include <stdio.h>

namespace {

int32_t ExamineProcessor() {
#if defined(FAST_FORMS_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return FORM_AVX2;
    if (__builtin_cpu_supports("ssse3")) return FORM_SSSE3;
    if (__builtin_cpu_supports("sse2")) return FORM_SSE2;
#endif
    return FORM_WORDS;
}

// The choice for a routine with a word form, an SSE2 form when sse2, and byte-shuffle forms
// (SSSE3 and AVX2) when shuffles.
int32_t Choose(int32_t form, bool sse2, bool shuffles) {
    const int32_t within = FormWithin(form);
#if defined(FAST_FORMS_X86)
    if (shuffles && within >= FORM_SSSE3) return within;
#endif
#if defined(FAST_FORMS_SSE2)
    if (sse2 && within >= FORM_SSE2) return FORM_SSE2;
#endif
    (void)within;
    (void)sse2;
    (void)shuffles;
    return FORM_WORDS;
}

}  // namespace

int32_t ProcessorForm() {
    static const int32_t form = ExamineProcessor();
    return form;
}

int32_t FormWithin(int32_t form) {
    return form < ProcessorForm() ? form : ProcessorForm();
}

int32_t TriplesForm(int32_t form) {
    return Choose(form, true, true);
}

int32_t QuadsForm(int32_t form) {
    return Choose(form, false, true);
}

int32_t NibblesForm(int32_t form) {
    return Choose(form, true, false);
}

int32_t SplitForm(int32_t form) {
    return Choose(form, true, true);
}

// The coder's chunk form (SSE2 vectors, or 64-bit words in a build without SSE2) is its
// narrowest; its shuffle form needs AVX2.
int32_t CoderForm(int32_t form) {
#if defined(FAST_FORMS_SSE2) && defined(FAST_FORMS_X86)
    if (FormWithin(form) >= FORM_AVX2) return FORM_AVX2;
#endif
    (void)form;
#if defined(FAST_FORMS_SSE2)
    return FORM_SSE2;
#else
    return FORM_WORDS;
#endif
}

namespace {

const char* FormName(int32_t form) {
    switch (form) {
        case FORM_SSE2:
            return "sse2";
        case FORM_SSSE3:
            return "ssse3";
        case FORM_AVX2:
            return "avx2";
        default:
            return "words";
    }
}

}  // namespace

const char* FastFormsText() {
    static char text[96];
    static const int written = [] {
        const int32_t form = ProcessorForm();
        return snprintf(text, sizeof text, "coder=%s triples=%s quads=%s nibbles=%s split=%s",
                        FormName(CoderForm(form)), FormName(TriplesForm(form)),
                        FormName(QuadsForm(form)), FormName(NibblesForm(form)),
                        FormName(SplitForm(form)));
    }();
    (void)written;
    return text;
}
