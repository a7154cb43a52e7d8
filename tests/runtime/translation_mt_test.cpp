// The translation of a free-threaded DTM: lookups on some threads while others change the
// language and reload the files.
#include "translation_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace translation_test;

// Three readers share one DTM with a single writer. A lookup may land before or after any language
// change, so each answer is checked against a closed set of valid texts rather than one text.
// Mismatches are counted in an atomic and asserted only after the threads are joined.
TEST(TranslationThreads, LookupsDuringLanguageChangesAndReloads)
{
    scoped_translation_path path(fixture("full").string());
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);

    const std::set<std::string> names{"Device address", "Geräteadresse", "Adresse de l'appareil"};
    // "DTM Warning" is the built-in text: the fixture has no French text for this message, so
    // readers get it while French is selected.
    const std::set<std::string> messages{"DTM Warning (from file)", "DTM-Warnung", "DTM Warning"};
    std::atomic<int> wrong{0};
    std::atomic<bool> writing{true};

    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) {
            for (LCID lcid : {1031u, 1036u, 1033u}) {
                VARIANT_BOOL selected = VARIANT_FALSE;
                dtm->SetLanguage(lcid, &selected);
            }
            // Rounds 0, 5, 10 and 15 reload the files, which gives 4 reloads among 60 language
            // changes.
            if (round % 5 == 0) {
                VARIANT_BOOL loaded = VARIANT_FALSE;
                if (dtm->LoadTranslation(&loaded) != S_OK)
                    ++wrong;
            }
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // At least a few rounds, and on while the writer runs (it ends after its 20 rounds).
            for (int i = 0; i < 200 || writing; ++i) {
                const std::string name = text_at(dtm, u"localization/DTM/ParameterList/Parameter[@parId=\"1\"]/Name");
                if (!names.count(name))
                    ++wrong;
                CComBSTR message;
                GetToolkitMessageText(dtm->GetControllingUnknown(), tkm_active_connections_title, &message.m_str);
                if (!messages.count(utf8(message.m_str)))
                    ++wrong;
                ULONG count = 0;
                // The count must be 3 during a reload too; a half-merged document showing through
                // would give a smaller number here.
                if (dtm->GetLanguageCount(&count) != S_OK || count != 3)
                    ++wrong;
            }
        });
    }
    // The writer is joined first because the readers loop until it clears the flag.
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(dtm->Traces().empty());
}
