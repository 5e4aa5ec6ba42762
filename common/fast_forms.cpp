// The one place where the processor is examined and the forms of the fast routines are chosen.
#include "common/fast_forms.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

int32_t ExamineProcessor() {
#if defined(FAST_FORMS_X86)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("bmi");
    if (avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("gfni")) {
        return FORM_AVX512;
    }
    if (avx2) return FORM_AVX2;
    if (__builtin_cpu_supports("ssse3")) return FORM_SSSE3;
    if (__builtin_cpu_supports("sse2")) return FORM_SSE2;
#endif
    return FORM_WORDS;
}

const char* FormName(int32_t form) {
    switch (form) {
        case FORM_SSE2:
            return "sse2";
        case FORM_SSSE3:
            return "ssse3";
        case FORM_AVX2:
            return "avx2";
        case FORM_AVX512:
            return "avx512";
        default:
            return "words";
    }
}

// The widest form TQ7PCX_FORMS allows: the form it names, or FORM_AVX512 when it is unset or
// names none.
int32_t FormsAllowed() {
    const char* named = getenv("TQ7PCX_FORMS");
    if (named == nullptr) return FORM_AVX512;
    for (int32_t form = FORM_WORDS; form <= FORM_AVX512; ++form) {
        if (strcmp(named, FormName(form)) == 0) return form;
    }
    return FORM_AVX512;
}

// The form of a group with a word form, an SSE2 form when sse2, byte-shuffle forms (SSSE3 and
// AVX2) when shuffles, and an AVX-512 form when permutes, for a form no wider than the
// processor's.
int32_t Choose(int32_t within, bool sse2, bool shuffles, bool permutes) {
#if defined(FAST_FORMS_X86)
    if (permutes && within >= FORM_AVX512) return FORM_AVX512;
    if (shuffles && within >= FORM_AVX2) return FORM_AVX2;
    if (shuffles && within >= FORM_SSSE3) return FORM_SSSE3;
#endif
#if defined(FAST_FORMS_SSE2)
    if (sse2 && within >= FORM_SSE2) return FORM_SSE2;
#endif
    (void)within;
    (void)sse2;
    (void)shuffles;
    (void)permutes;
    return FORM_WORDS;
}

// The coder has a word form everywhere, and on x86 an SSE2 form, an AVX2 form with shuffle
// steps and an AVX-512 form with a compress step (SSSE3 alone gives it nothing).
int32_t ChooseCoder(int32_t within) {
#if defined(FAST_FORMS_X86)
    if (within >= FORM_AVX512) return FORM_AVX512;
    if (within >= FORM_AVX2) return FORM_AVX2;
    if (within >= FORM_SSE2) return FORM_SSE2;
#endif
    (void)within;
    return FORM_WORDS;
}

}  // namespace

int32_t ProcessorForm() {
    static const int32_t form = ExamineProcessor();
    return form;
}

FastForms FormsWithin(int32_t form) {
    const int32_t within = form < ProcessorForm() ? form : ProcessorForm();
    FastForms forms{};
    forms.coder = ChooseCoder(within);
    forms.triples = Choose(within, true, true, true);
    forms.quads = Choose(within, false, true, true);
    forms.nibbles = Choose(within, true, false, false);
    forms.split = Choose(within, true, true, true);
    return forms;
}

const FastForms& ChosenForms() {
    static const FastForms forms = FormsWithin(FormsAllowed());
    return forms;
}

const char* FastFormsText() {
    static char text[96];
    static const int written = [] {
        const FastForms& forms = ChosenForms();
        return snprintf(text, sizeof text, "coder=%s triples=%s quads=%s nibbles=%s split=%s",
                        FormName(forms.coder), FormName(forms.triples), FormName(forms.quads),
                        FormName(forms.nibbles), FormName(forms.split));
    }();
    (void)written;
    return text;
}
