// The forms a test or fuzz target asks for to run each form of a group of fast routines once.
#ifndef TESTS_REFERENCE_FORMS_TO_CHECK_H
#define TESTS_REFERENCE_FORMS_TO_CHECK_H

#include <stdint.h>

#include <vector>

#include "common/fast_forms.h"

// The forms asked for (FORM_WORDS up to the processor's) that give the group a form of its
// own in this build and on this processor, narrowest first: each of the group's forms once.
inline std::vector<int32_t> FormsToCheck(int32_t FastForms::*group) {
    std::vector<int32_t> forms;
    for (int32_t form = FORM_WORDS; form <= ProcessorForm(); ++form) {
        if (forms.empty() || FormsWithin(form).*group != FormsWithin(forms.back()).*group) {
            forms.push_back(form);
        }
    }
    return forms;
}

#endif  // TESTS_REFERENCE_FORMS_TO_CHECK_H
