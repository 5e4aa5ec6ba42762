# The same bytes whatever the forms: forms_digest_test once with the forms this processor has
# and once with TQ7PCX_FORMS=words, whose digests of every load and save must agree, and the
# second run must name the word form of every routine (tests/forms/compare_digests.cmake).
if(TARGET forms_digest_test)
    add_test(NAME FastForms.WordsGiveTheSameBytes
             COMMAND ${CMAKE_COMMAND}
                     -DPROGRAM=$<TARGET_FILE:forms_digest_test>
                     "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/forms-digest
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/forms/compare_digests.cmake)
    set_tests_properties(FastForms.WordsGiveTheSameBytes PROPERTIES TIMEOUT 600)
endif()
