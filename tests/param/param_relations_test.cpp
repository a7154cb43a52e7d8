// Relations and update expressions: the list texts, registration, batches and their replay, the
// action of every relation kind with the default hooks and with hooks of the owner, the HART
// channel's differences and cycles that end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "param/koParamRelations.h"
#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace {

using namespace kofdt::relation;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;

// ---------------------------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------------------------
struct number_case {
    const char16_t* token;
    // The parser's signed result is compared as an unsigned DWORD, so a token of -1 is expected as
    // 0xFFFFFFFF and the lowest signed value as 0x80000000.
    DWORD expected;
};

// Out-of-range numbers stick at the nearest signed limit instead of wrapping: 2147483648 and
// 99999999999999999999 both give 0x7FFFFFFF. A token without a digit directly after its optional
// sign gives 0, which is why "- 5" is 0 and not -5.
TEST(RelationText, NumbersSkipWhiteSpaceTakeASignAndStopAtTheFirstOtherCharacter)
{
    const number_case cases[] = {
        {u"1007", 1007},       {u"  \t42", 42},           {u"+7", 7},
        {u"-1", 0xFFFFFFFF},   {u"12abc", 12},            {u"", 0},
        {u")", 0},             {u"abc", 0},               {u"- 5", 0},
        {u"2147483647", 0x7FFFFFFF}, {u"2147483648", 0x7FFFFFFF}, {u"99999999999999999999", 0x7FFFFFFF},
        {u"-2147483648", 0x80000000}, {u"-99999999999999999999", 0x80000000}, {u"1021)relation(4", 1021},
    };
    for (const number_case& c : cases)
        EXPECT_EQ(ReadNumber(c.token), c.expected) << platform::to_utf8(c.token);
}

struct update_case {
    const char16_t* text;
    HRESULT hr;
    // The ids expected in a vector that was empty before the call. For a refused text the vector
    // must still be empty.
    std::vector<DWORD> ids;
};

// An update list is found by its key anywhere in the text, and at least one character must follow
// the opening parenthesis. "update()" therefore yields the single id 0, the value of an empty
// token, while "update(" is refused.
TEST(RelationText, UpdateListsFollowTheTokenRule)
{
    // A comma at the very end adds no further id, so "update(7," gives just 7. In "update(1,2)x"
    // the parenthesis closes the token 2, and the x after it is read as one more token, whose
    // value is 0.
    const update_case cases[] = {
        {u"update(1007,1008)", S_OK, {1007, 1008}},
        {u"update()", S_OK, {0}},
        {u"update(", E_INVALIDARG, {}},
        {u"", E_INVALIDARG, {}},
        {u"relation(4,1020)", E_INVALIDARG, {}},
        {u"some text update(5)", S_OK, {5}},
        {u"update(-1)", S_OK, {0xFFFFFFFF}},
        {u"update(7", S_OK, {7}},
        {u"update(7,", S_OK, {7}},
        // The first token runs to the "," inside the relation list; the one after it is 1020.
        {u"update(1021)relation(4,1020)", S_OK, {1021, 1020}},
        // A ")" that is not the last character ends a token, not the list.
        {u"update(1,2)x", S_OK, {1, 2, 0}},
    };
    for (const update_case& c : cases) {
        // A new vector for each case keeps ids of an earlier text out of the comparison.
        std::vector<DWORD> ids;
        EXPECT_EQ(ParseUpdateList(c.text, ids), c.hr) << platform::to_utf8(c.text);
        EXPECT_EQ(ids, c.ids) << platform::to_utf8(c.text);
    }
}

struct relation_case {
    const char16_t* text;
    HRESULT hr;
    // The expected kind and related id of each pair, in text order. A success with no pairs is a
    // valid outcome, distinct from the refusal of a text without the key.
    std::vector<SRelationPair> pairs;
};

// Pairs count only when complete. In "relation(5,1011,7)" the 7 has no related id and is dropped
// without an error, and "relation(5)" succeeds with no pair at all.
TEST(RelationText, RelationListsFollowTheTokenRule)
{
    // Parsing does not judge the kind: 12, 0 and -1 come back as they stand, and ignoring them is
    // left to the evaluation. The key is case-sensitive, so "Relation(5,1)" is refused.
    const relation_case cases[] = {
        {u"relation(5,1011,10,1011)", S_OK, {{5, 1011}, {10, 1011}}},
        {u"relation(5,1011,7)", S_OK, {{5, 1011}}},
        {u"relation(5)", S_OK, {}},
        {u"relation(5,", S_OK, {}},
        {u"relation( 4 , 1020 )", S_OK, {{4, 1020}}},
        {u"relation(4,1020)update(1021)", S_OK, {{4, 1020}}},
        {u"relation(12,1,0,2,-1,3)", S_OK, {{12, 1}, {0, 2}, {0xFFFFFFFF, 3}}},
        {u"relation(5,1011,", S_OK, {{5, 1011}}},
        {u"relation(", S_OK, {}},
        {u"update(1)", E_INVALIDARG, {}},
        {u"Relation(5,1)", E_INVALIDARG, {}},
    };
    for (const relation_case& c : cases) {
        std::vector<SRelationPair> pairs;
        EXPECT_EQ(ParseRelationList(c.text, pairs), c.hr) << platform::to_utf8(c.text);
        EXPECT_EQ(pairs, c.pairs) << platform::to_utf8(c.text);
    }
}

// Record takes the kind, the related id, the reason and the owner, and answers whether the pair
// was new. Owner and reason are not part of the comparison: 1030 under kind 6 is refused the
// second time although both differ, yet it is accepted under kind 7.
TEST(RelationText, PendingListsTakeEachRelatedIdOnceAndOneNotify10011)
{
    CRelationState state;
    EXPECT_TRUE(state.Record(6, 1030, 1, 100));
    EXPECT_FALSE(state.Record(6, 1030, 2, 200));
    EXPECT_TRUE(state.Record(6, 1031, 2, 200));
    EXPECT_TRUE(state.Record(7, 1030, 2, 200));
    EXPECT_TRUE(state.Record(10, 1040, 1, 100));
    // Kind 10 holds a single entry whatever its related id, so 1041 is refused once 1040 is in.
    // Kind 11 follows the ordinary rule and refuses only the repeated id.
    EXPECT_FALSE(state.Record(10, 1041, 1, 100));
    EXPECT_TRUE(state.Record(11, 1040, 1, 100));
    EXPECT_FALSE(state.Record(11, 1040, 1, 100));
    // Kinds 0 and 12 lie just outside the recordable range and are refused without leaving an
    // entry.
    EXPECT_FALSE(state.Record(0, 1, 1, 1));
    EXPECT_FALSE(state.Record(12, 1, 1, 1));
    ASSERT_EQ(state.Pending(6).size(), 2u);
    EXPECT_EQ(state.Pending(6)[0].reason, 1u);  // the first occurrence stays
    EXPECT_EQ(state.Pending(6)[0].ownerId, 100u);
    ASSERT_EQ(state.Pending(10).size(), 1u);
    EXPECT_EQ(state.Pending(10)[0].relatedId, 1040u);
    state.ClearPending();
    for (DWORD kind = 1; kind <= kKindCount; ++kind)
        EXPECT_TRUE(state.Pending(kind).empty());
}

// ---------------------------------------------------------------------------------------------
// A handler with parameters of its own
// ---------------------------------------------------------------------------------------------
class RelationTest : public ::testing::Test {
protected:
    // Numbers are VT_I4 with limits 0..1000, default 0, a numeric (non-text) unit; texts VT_BSTR.
    void number(ULONG id, double value, const char* expression = nullptr)
    {
        // The parameter goes into the fresh collection, which the owner does not use until
        // commit(). The value is the current value and stays separate from the default 0, so a
        // test can tell a copied value from an untouched default.
        owner->AddNumericParameter(&fresh, 0, id, 0, "number", 0, VT_I4, 0, 1000, 0, value, TRUE, PF_DEFAULT_FLAGS,
                                   1, 0, nullptr, 0, nullptr, PCK_RANGE, nullptr, 7, expression);
    }
    void text(ULONG id, const char* value, const char* expression = nullptr)
    {
        owner->AddStringParameter(&fresh, 0, id, 0, "text", 0, VT_BSTR, "", "", "", value, TRUE, PF_DEFAULT_FLAGS, 1,
                                  0, nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, expression);
    }
    // Hands the collected parameters to the owner. It has to follow the definitions and precede
    // anything that reads or writes parameters through the owner.
    void commit() { owner->SwapParamCollection(fresh); }

    // Replaces the unit by a text. Kind 9 calls the unit hook only for a related parameter whose
    // unit is a text, so tests of that hook need this step, and it must come after commit()
    // because it writes through the owner.
    void set_text_unit(ULONG id, const char16_t* unit)
    {
        ParInfo update;
        update.unit.vt = VT_BSTR;
        update.unit.bstrVal = SysAllocString(unit);
        ASSERT_EQ(owner->SetParInfoFields(id, PIF_UNIT, update), S_OK);
    }
    // Reads the aspects named by the mask directly from the owner. This does not use the interface
    // query that a test can make the owner refuse, so results stay readable in those tests.
    ParInfo fields(ULONG id, DWORD mask)
    {
        ParInfo record;
        EXPECT_EQ(owner->GetParInfoFields(id, mask, &record), S_OK);
        return record;
    }
    static LONG as_long(const VARIANT& v)
    {
        // Converting to VT_I4 lets a test compare the number without depending on the variant type
        // in which the aspect is stored.
        platform::unique_variant out;
        EXPECT_EQ(VariantChangeType(out.get(), &v, 0, VT_I4), S_OK);
        return out.get()->lVal;
    }
    std::vector<std::string> log_with(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& entry : owner->log())
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }
    std::vector<LONG> event_ids()
    {
        std::vector<LONG> ids;
        for (const auto& event : owner->events())
            ids.push_back(event.id);
        return ids;
    }
    // The id in an event's data: the pair's first element, or the id alone.
    static ULONG event_target(const vkq::test::recorded_event& event, bool* pair = nullptr)
    {
        const VARIANT& data = event.data.value();
        if (pair)
            *pair = data.vt == (VT_ARRAY | VT_VARIANT);
        // Notifications carry the bare id as VT_UI4. Otherwise the data must be a one-dimensional
        // array of variants, which is checked below.
        if (data.vt == VT_UI4)
            return data.ulVal;
        EXPECT_EQ(data.vt, VT_ARRAY | VT_VARIANT);
        LONG count = 0, lower = -1;
        // The first value is an upper bound and not a number of elements: bounds 0 to 1 mean two
        // elements.
        SafeArrayGetUBound(data.parray, 1, &count);
        SafeArrayGetLBound(data.parray, 1, &lower);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(lower, 0);
        VARIANT element;
        VariantInit(&element);
        // The second element of the pair is looked at first and must be empty. The same variant
        // can then take the element at index 0, the id, without being cleared in between.
        LONG index = 1;
        SafeArrayGetElement(data.parray, &index, &element);
        EXPECT_EQ(element.vt, VT_EMPTY);
        index = 0;
        SafeArrayGetElement(data.parray, &index, &element);
        EXPECT_EQ(element.vt, VT_UI4);
        return element.ulVal;
    }
    HRESULT relations(DWORD ownerId, const char16_t* list, BOOL record = FALSE, DWORD reason = kReasonApplied)
    {
        // ProcessRelations takes a writable text, so the literal is copied into a string that
        // lives until the call returns.
        std::u16string copy(list);
        return owner->ProcessRelations(ownerId, copy.data(), record, reason);
    }

    // GoogleTest builds a new fixture for each test, so parameters, logs, hooks and the batch
    // state do not carry over from one test to the next.
    param_test_owner_ptr owner = param_test_owner::create();
    CParamCollection fresh;
};

// ---------------------------------------------------------------------------------------------
// Update lists
// ---------------------------------------------------------------------------------------------
TEST_F(RelationTest, UpdateListsReadEachIdInTurnAndKeepTheLastFailure)
{
    number(1, 0, "update(1007,1008)");
    number(2, 0, "update(1021)relation(4,1020)");
    commit();
    std::vector<ULONG> reads;
    // Both reads fail with different codes. This shows that 1008 is still read after 1007 failed,
    // and that E_FAIL, the later code, is the answer.
    owner->deviceRead = [&](ULONG id) {
        reads.push_back(id);
        return id == 1007 ? E_ACCESSDENIED : (id == 1008 ? E_FAIL : S_OK);
    };
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kUpdateList, kReasonApplied), E_FAIL);
    EXPECT_EQ(reads, (std::vector<ULONG>{1007, 1008}));

    reads.clear();
    // The 1020 read here comes from the update parser running on into the relation text, not from
    // an evaluated relation. Kind 4 on 1020 would have been a failure, but the call answers S_OK.
    EXPECT_EQ(owner->ProcessParameterExpressions(2, kUpdateList, kReasonApplied), S_OK);
    EXPECT_EQ(reads, (std::vector<ULONG>{1021, 1020}));
    EXPECT_TRUE(owner->events().empty());  // the relation list was not asked for

    // The text ends right after the key, so there is nothing to parse. It is refused in the same
    // way as a null pointer.
    std::u16string exact(u"update(");
    EXPECT_EQ(owner->ProcessUpdateExpression(0, exact.data()), E_INVALIDARG);
    EXPECT_EQ(owner->ProcessUpdateExpression(0, nullptr), E_INVALIDARG);
}

TEST_F(RelationTest, ProcessParameterExpressionsChecksItsArguments)
{
    number(1, 5, "relation(11,1)");
    number(2, 5);
    commit();
    // With no list selected the answer is S_FALSE, which still counts as success. An unknown
    // parameter is a failure only once a list is asked for.
    EXPECT_EQ(owner->ProcessParameterExpressions(1, 0, kReasonApplied), S_FALSE);
    EXPECT_EQ(owner->ProcessParameterExpressions(99, kRelationList, kReasonApplied), E_INVALIDARG);
    EXPECT_TRUE(FAILED(owner->ProcessParameterExpressions(99, kUpdateList, kReasonApplied)));
    // A parameter without expression, or without the list asked for, is tied to nothing.
    EXPECT_EQ(owner->ProcessParameterExpressions(2, kUpdateList | kRelationList, kReasonApplied), S_OK);
    // Parameter 1 has a relation list but no update list. Asking for the missing one succeeds and
    // must not run the other, hence no event until the relation list is requested below.
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kUpdateList, kReasonApplied), S_OK);
    EXPECT_TRUE(owner->events().empty());
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kRelationList, kReasonApplied), S_OK);
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventNotify10010}));
}

// ---------------------------------------------------------------------------------------------
// Evaluation at once, registration and batches
// ---------------------------------------------------------------------------------------------
TEST_F(RelationTest, OutsideABatchEveryPairActsAndNothingIsRecorded)
{
    number(1, 5);
    commit();
    // Duplicates are dropped only when pairs are recorded. Here 11,1 is listed twice and sends
    // 10010 twice, and the two kind 10 pairs send 10011 twice, where a pending list would keep
    // one.
    EXPECT_EQ(relations(1, u"relation(11,1,11,1,10,7,10,8)"), S_OK);
    EXPECT_EQ(event_ids(), (std::vector<LONG>{10010, 10010, 10011, 10011}));
    for (DWORD kind = 1; kind <= kKindCount; ++kind)
        EXPECT_TRUE(owner->GetPendingRelations(kind).empty());
    // Unknown kinds act on nothing; a text without the key is refused.
    owner->clear_records();
    EXPECT_EQ(relations(1, u"relation(0,1,12,1,-1,1)"), S_OK);
    EXPECT_TRUE(owner->events().empty());
    EXPECT_EQ(relations(1, u"update(1)"), E_INVALIDARG);
}

TEST_F(RelationTest, AFailingActionDoesNotStopTheListAndTheLastFailureIsTheAnswer)
{
    number(1, 5);
    number(2, 5);
    commit();
    // Kind 4 fails with the default hook; the notification after it still goes out.
    EXPECT_EQ(relations(1, u"relation(4,2,11,2)"), E_INVALIDARG);
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventNotify10010}));
    // A later failure replaces an earlier one.
    owner->eventResult = E_ACCESSDENIED;
    // Both pairs fail now: kind 4 with E_INVALIDARG, then the event with E_ACCESSDENIED. The next
    // line reverses the pairs and gets E_INVALIDARG, so the position in the list decides and not
    // the code.
    EXPECT_EQ(relations(1, u"relation(4,2,11,2)"), E_ACCESSDENIED);
    EXPECT_EQ(relations(1, u"relation(11,2,4,2)"), E_INVALIDARG);
}

TEST_F(RelationTest, RegistrationEvaluatesEachRelationOnceForTheLowestOwner)
{
    // Both owners name 30 under kind 6. Owner 10 is taken first, so the default of 30 becomes 40
    // and the later pair from owner 20 is dropped; a default of 50 would mean the wrong owner had
    // won.
    number(10, 40, "relation(6,30)");
    number(20, 50, "relation(6,30,10,31,10,32)");
    number(30, 0);
    commit();
    EXPECT_EQ(owner->RegisterAllRelations(), S_OK);
    EXPECT_EQ(as_long(fields(30, PIF_DEFAULT).defaultValue), 40);
    // A hook entry in the log lists the owner, the related id and the reason. The 3 is the
    // registration reason; 1 stands for applied and 2 for read from the device in the tests below.
    EXPECT_EQ(log_with("hook default"), (std::vector<std::string>{"hook default 10 30 3"}));
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventNotify10011}));
    // Owner 20 lists 31 and 32 under kind 10, but that kind keeps one entry, so only the
    // notification for 31 goes out.
    EXPECT_EQ(event_target(owner->events()[0]), 31u);
    ASSERT_EQ(owner->GetPendingRelations(6).size(), 1u);
    EXPECT_EQ(owner->GetPendingRelations(6)[0].ownerId, 10u);
    EXPECT_EQ(owner->GetPendingRelations(6)[0].reason, kReasonRegistration);

    // Registering again starts from empty lists and evaluates once more.
    owner->clear_records();
    // If the pairs of the first registration were still pending, 6,30 would be a duplicate and the
    // hook would not run. One new hook call shows that the lists were emptied first.
    EXPECT_EQ(owner->RegisterAllRelations(), S_OK);
    EXPECT_EQ(log_with("hook default").size(), 1u);
}

TEST_F(RelationTest, InsideABatchPairsAreRecordedOnceAndReplayedInKindOrderAtTheOutermostEnd)
{
    // Pairs are written out of kind order on purpose, and 6,3 and kind 10 occur in both lists.
    // This separates the replay order from the text order and shows which duplicate survives.
    number(1, 11, "relation(11,3,6,3,10,4)");
    number(2, 22, "relation(6,3,10,5,9,3,8,4)");
    number(3, 0);
    number(4, 0);
    commit();

    EXPECT_EQ(owner->UpdateBatch(true), S_OK);
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kRelationList, kReasonApplied), S_OK);
    EXPECT_EQ(owner->UpdateBatch(true), S_OK);  // a nested set
    // A different reason from the first evaluation makes it visible in the hook log that each pair
    // keeps its own reason.
    EXPECT_EQ(owner->ProcessParameterExpressions(2, kRelationList, kReasonFromDevice), S_OK);
    EXPECT_EQ(owner->UpdateBatch(false), S_OK);
    // Nothing acted yet, also not at the nested end.
    EXPECT_TRUE(log_with("hook").empty());
    EXPECT_TRUE(owner->events().empty());
    // 6,3 from parameter 2 was refused as a duplicate of the one from parameter 1, and 10,5
    // because 10,4 already filled the list of kind 10.
    EXPECT_EQ(owner->GetPendingRelations(6).size(), 1u);
    EXPECT_EQ(owner->GetPendingRelations(10).size(), 1u);

    EXPECT_EQ(owner->UpdateBatch(false), S_OK);
    // Kinds 6, 8, 9, 10, 11 in that order; each pair with the owner and reason of its recording.
    const std::vector<std::string> expected{"hook default 1 3 1", "hook minimum 2 4 2", "event 9985", "event 10011",
                                            "event 10010"};
    // The log also holds frame entries, so only hooks and events are picked out, in their original
    // order.
    std::vector<std::string> acted;
    for (const std::string& entry : owner->log())
        if (entry.rfind("hook", 0) == 0 || entry.rfind("event", 0) == 0)
            acted.push_back(entry);
    // The pair 9,3 appears as event 9985 without a hook, because the unit of parameter 3 is a
    // resource number and not a text.
    EXPECT_EQ(acted, expected);
    EXPECT_EQ(event_target(owner->events()[1]), 4u);  // the first notify recorded, not 5
    // The default is 11, the value of parameter 1 whose pair was recorded first, and not 22 from
    // parameter 2.
    EXPECT_EQ(as_long(fields(3, PIF_DEFAULT).defaultValue), 11);
    EXPECT_EQ(as_long(fields(4, PIF_MIN).minValue), 22);

    // The lists keep their pairs until the next outermost begin.
    EXPECT_EQ(owner->GetPendingRelations(6).size(), 1u);
    owner->clear_records();
    // The list of kind 6 still holds its pair at this point. A surplus end must neither replay it
    // nor upset the count, so that the begin below is again an outermost one and empties the
    // lists.
    EXPECT_EQ(owner->UpdateBatch(false), S_OK);  // an end without a batch only counts
    EXPECT_TRUE(log_with("hook").empty());
    EXPECT_EQ(owner->UpdateBatch(true), S_OK);
    EXPECT_TRUE(owner->GetPendingRelations(6).empty());
    EXPECT_EQ(owner->UpdateBatch(false), S_OK);
    EXPECT_TRUE(log_with("hook").empty());
    EXPECT_TRUE(owner->events().empty());
}

// The replay passes the owner recorded with each pair: with owner 0 the default hooks would read
// the parameter 0, which does not exist, and kinds 5 to 9 would never act after a set.
TEST_F(RelationTest, TheReplayActsWithTheOwnerRecordedWithEachPair)
{
    number(7, 70, "relation(6,8,7,8)");
    text(9, "mm", "relation(9,10)");
    text(10, "x");
    number(8, 0);
    commit();
    // Parameter 10 needs a text unit that differs from the owner's value "mm". Without a text unit
    // the hook would be skipped, and with the same text the write could not be seen.
    set_text_unit(10, u"cm");
    owner->UpdateBatch(true);
    owner->ProcessParameterExpressions(7, kRelationList, kReasonApplied);
    owner->ProcessParameterExpressions(9, kRelationList, kReasonApplied);
    owner->UpdateBatch(false);
    const ParInfo related = fields(8, PIF_DEFAULT | PIF_MAX);
    EXPECT_EQ(as_long(related.defaultValue), 70);
    EXPECT_EQ(as_long(related.maxValue), 70);
    const ParInfo unit = fields(10, PIF_UNIT);
    ASSERT_EQ(unit.unit.vt, VT_BSTR);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(unit.unit.bstrVal)), "mm");
    // Two owners are replayed in one batch, so a single owner used for the whole replay would show
    // up in one of these entries.
    EXPECT_EQ(log_with("hook"), (std::vector<std::string>{"hook default 7 8 1", "hook maximum 7 8 1",
                                                         "hook unit 9 10 1"}));
}

TEST_F(RelationTest, RegistrationInsideABatchOnlyRecordsForTheReplay)
{
    number(1, 12, "relation(7,2)");
    number(2, 0);
    commit();
    owner->UpdateBatch(true);
    // Registration collects its pairs as usual but leaves acting to the outermost end. The pair
    // keeps the registration reason, seen as the 3 in the hook entry after the batch closes.
    EXPECT_EQ(owner->RegisterAllRelations(), S_OK);
    EXPECT_TRUE(log_with("hook").empty());
    owner->UpdateBatch(false);
    EXPECT_EQ(log_with("hook"), (std::vector<std::string>{"hook maximum 1 2 3"}));
    EXPECT_EQ(as_long(fields(2, PIF_MAX).maxValue), 12);
}

TEST_F(RelationTest, SuspendedRelationsDoNothingAndAnswerS_OK)
{
    number(1, 3, "relation(11,1)");
    commit();
    owner->SetRelationsSuspended(true);
    // This text would be refused with E_INVALIDARG if it were parsed. S_OK shows that the
    // suspension is checked before the text is looked at.
    EXPECT_EQ(relations(1, u"no key at all"), S_OK);
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kRelationList, kReasonApplied), S_OK);
    EXPECT_EQ(owner->RegisterAllRelations(), S_OK);
    EXPECT_TRUE(owner->events().empty());
    // No frame call means that the data-change batch around a relation list is not opened either.
    EXPECT_TRUE(owner->frame_calls().empty());
    owner->SetRelationsSuspended(false);
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kRelationList, kReasonApplied), S_OK);
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventNotify10010}));
}

TEST_F(RelationTest, ARelationListRunsInsideOneDataChangeBatchUnlessTheMarkIsSet)
{
    number(1, 3);
    commit();
    EXPECT_EQ(relations(1, u"relation(11,1,10,1)"), S_OK);
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"frame DataChangeBatch open", "event 10010", "event 10011",
                                                      "frame DataChangeBatch close"}));
    owner->clear_records();
    EXPECT_EQ(relations(1, u"relation(4,1)"), E_INVALIDARG);  // closed also after a failure
    // The two calls are the opening and the closing of the batch. A failing action must not leave
    // the frame with an open batch.
    EXPECT_EQ(owner->frame_calls().size(), 2u);
    owner->clear_records();
    owner->SetNoDataChangeBatch(true);
    EXPECT_EQ(relations(1, u"relation(11,1)"), S_OK);
    EXPECT_TRUE(owner->frame_calls().empty());
}

// ---------------------------------------------------------------------------------------------
// Actions with the default hooks
// ---------------------------------------------------------------------------------------------
TEST_F(RelationTest, ReadOnlineReadsOnlyWhileOnlineAndAllowed)
{
    number(1, 3);
    commit();
    std::vector<ULONG> reads;
    // The read fails on purpose: its code must come back as the relation's answer, which tells a
    // real read from one that was skipped with S_OK.
    owner->deviceRead = [&](ULONG id) {
        reads.push_back(id);
        return E_ACCESSDENIED;
    };
    owner->state = 5;
    EXPECT_EQ(relations(1, u"relation(1,44)"), S_OK);
    EXPECT_TRUE(reads.empty());
    owner->state = 12;
    EXPECT_EQ(relations(1, u"relation(1,44)"), E_ACCESSDENIED);
    EXPECT_EQ(reads, (std::vector<ULONG>{44}));
    EXPECT_EQ(log_with("read"), (std::vector<std::string>{"read-device 44"}));
    // State 12 still allows the read, so S_OK and the unchanged count of reads can only come from
    // this mark.
    owner->SetNoDeviceRead(true);
    EXPECT_EQ(relations(1, u"relation(1,44)"), S_OK);
    EXPECT_EQ(reads.size(), 1u);
}

TEST_F(RelationTest, DefaultHooksCopyTheOwnersValueIntoValueLimitsAndDefault)
{
    // 250 differs from the initial default 0, minimum 0 and maximum 1000, so each of the three
    // copies is visible.
    number(1, 250);
    number(2, 0);
    commit();
    EXPECT_EQ(relations(1, u"relation(6,2,7,2,8,2)"), S_OK);
    const ParInfo related = fields(2, PIF_DEFAULT | PIF_MAX | PIF_MIN);
    EXPECT_EQ(as_long(related.defaultValue), 250);
    EXPECT_EQ(as_long(related.maxValue), 250);
    EXPECT_EQ(as_long(related.minValue), 250);
    EXPECT_TRUE(owner->events().empty());  // limits and default send no event
    // An owner that does not exist: the read fails, the relation with it, nothing is written.
    EXPECT_EQ(relations(0, u"relation(6,2)"), E_INVALIDARG);
    EXPECT_EQ(relations(77, u"relation(7,2)"), E_INVALIDARG);
    // The maximum still holds the earlier 250. When the owner's value cannot be read, the related
    // parameter must keep what it had.
    EXPECT_EQ(as_long(fields(2, PIF_MAX).maxValue), 250);
}

TEST_F(RelationTest, DefaultHooksOfInactiveWriteAccessAndEnumerationChangeNothing)
{
    number(1, 3);
    number(2, 0);
    commit();
    const DWORD before = fields(2, PIF_FLAGS).flags;
    EXPECT_EQ(relations(1, u"relation(2,2,3,2)"), S_OK);
    EXPECT_EQ(fields(2, PIF_FLAGS).flags, before);
    // The relation does not pass on the hook's own code: the default enumeration hook answers
    // E_NOTIMPL when called directly below, while the relation answers E_INVALIDARG.
    EXPECT_EQ(relations(1, u"relation(4,2)"), E_INVALIDARG);
    EXPECT_EQ(fields(2, PIF_ENUMERATION).enumeration.vt, VT_EMPTY);
    EXPECT_TRUE(owner->events().empty());

    // The bodies themselves, with and without an out pointer.
    BOOL apply = FALSE;
    VARIANT out;
    VariantInit(&out);
    // Calls written with the qualified name skip virtual dispatch, so the handler's default bodies
    // run and not overrides in the test owner.
    auto& h = static_cast<param_test_owner::handler&>(*owner);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateInactiveRelation(owner.get(), 1, 2, 1, &apply), S_FALSE);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateInactiveRelation(owner.get(), 1, 2, 1, nullptr), S_OK);
    // With an out pointer the answer is 2, without one it is 0. The flag itself stays FALSE in
    // both cases.
    EXPECT_EQ(h.param_test_owner::handler::EvaluateWriteAccessRelation(owner.get(), 1, 2, 1, &apply), 2);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateWriteAccessRelation(owner.get(), 1, 2, 1, nullptr), 0);
    EXPECT_FALSE(apply);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateEnumerationRelation(owner.get(), 1, 2, 1, &out), E_NOTIMPL);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateEnumerationRelation(owner.get(), 1, 2, 1, nullptr), E_INVALIDARG);
    // The out pointer is optional here, but the owner is not: without a place for the value an
    // existing owner gives S_OK, while the unknown 99 still fails.
    EXPECT_EQ(h.param_test_owner::handler::EvaluateMaximumRelation(owner.get(), 1, 2, 1, nullptr), S_OK);
    EXPECT_EQ(h.param_test_owner::handler::EvaluateMaximumRelation(owner.get(), 99, 2, 1, nullptr), E_INVALIDARG);
    BSTR unit = nullptr;
    // Parameter 1 is numeric and a unit must be a text, so the default hook refuses instead of
    // converting 3 into a text.
    EXPECT_EQ(h.param_test_owner::handler::EvaluateUnitRelation(owner.get(), 1, 2, 1, &unit), DISP_E_TYPEMISMATCH);
}

TEST_F(RelationTest, UnitRelationsWriteTextUnitsAndTellTheControls)
{
    text(1, "bar");
    number(2, 5);
    number(3, 0);  // its unit is a resource number, not a text
    number(4, 0);
    commit();
    set_text_unit(4, u"psi");

    // Not a text unit: no hook, nothing written, only 9985.
    EXPECT_EQ(relations(1, u"relation(9,3)"), S_OK);
    EXPECT_TRUE(log_with("hook").empty());
    ASSERT_EQ(event_ids(), (std::vector<LONG>{kEventValue}));
    // Starts with the opposite of the expected result, so the check below depends on event_target
    // having set it.
    bool pair = false;
    EXPECT_EQ(event_target(owner->events()[0], &pair), 3u);
    EXPECT_TRUE(pair);
    EXPECT_EQ(fields(3, PIF_UNIT).unit.vt, VT_UI4);

    // A text unit and a numeric owner: the hook refuses, nothing is sent.
    owner->clear_records();
    // The owner's type matters only after the related unit has proved to be a text. A refusal here
    // happens before any event, unlike the case above, which skips the hook but still sends 9985.
    EXPECT_EQ(relations(2, u"relation(9,4)"), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(owner->events().empty());

    // A text owner: the unit takes its text; 9985 and then 9997.
    EXPECT_EQ(relations(1, u"relation(9,4)"), S_OK);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(fields(4, PIF_UNIT).unit.bstrVal)), "bar");
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventValue, kEventDeviceValue}));
    EXPECT_EQ(event_target(owner->events()[1]), 4u);

    // A failing event stops the sending; the unit stays written.
    owner->clear_records();
    owner->eventResult = E_ACCESSDENIED;
    // A new owner value makes the second write distinguishable from the "bar" left by the first.
    ASSERT_EQ(owner->SetValueRaw(1, CFdtVariant(u"kPa")), S_OK);
    EXPECT_EQ(relations(1, u"relation(9,4)"), E_ACCESSDENIED);
    // The write comes before the events. Event 9985 fails and 9997 is not sent, but parameter 4
    // already carries the new unit and is not set back.
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventValue}));
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(fields(4, PIF_UNIT).unit.bstrVal)), "kPa");
}

TEST_F(RelationTest, NotifyRelationsSendTheIdAlone)
{
    number(1, 3);
    commit();
    // Neither 1040 nor 1041 is defined, and both notifications still succeed: the related id is
    // passed on without being looked up. Outside a batch the events follow the text order, so
    // 10011 comes first.
    EXPECT_EQ(relations(1, u"relation(10,1040,11,1041)"), S_OK);
    ASSERT_EQ(event_ids(), (std::vector<LONG>{kEventNotify10011, kEventNotify10010}));
    bool pair = true;
    EXPECT_EQ(event_target(owner->events()[0], &pair), 1040u);
    EXPECT_FALSE(pair);
    EXPECT_EQ(event_target(owner->events()[1], &pair), 1041u);
    EXPECT_FALSE(pair);
}

// ---------------------------------------------------------------------------------------------
// Hooks of the owner
// ---------------------------------------------------------------------------------------------
TEST_F(RelationTest, AnOwnersEnumerationHookReplacesTheListAndTellsTheControls)
{
    number(1, 3);
    number(2, 0);
    commit();
    owner->enumerationHook = [](IkoFdtParameterHandler4* handler, DWORD, DWORD, DWORD, VARIANT* out) {
        EXPECT_NE(handler, nullptr);
        SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG index = 0;
        platform::unique_bstr a(SysAllocString(u"0;off")), b(SysAllocString(u"1;on"));
        // SafeArrayPutElement stores a copy of the string, so the two wrappers still own and free
        // their own texts.
        SafeArrayPutElement(list, &index, a.get());
        index = 1;
        SafeArrayPutElement(list, &index, b.get());
        out->vt = VT_ARRAY | VT_BSTR;
        // The array leaves the hook through the out variant, and the hook does not destroy it.
        out->parray = list;
        return S_OK;
    };
    EXPECT_EQ(relations(1, u"relation(4,2)"), S_OK);
    const ParInfo related = fields(2, PIF_ENUMERATION);
    ASSERT_EQ(related.enumeration.vt, VT_ARRAY | VT_BSTR);
    BSTR second = nullptr;
    LONG index = 1;
    SafeArrayGetElement(related.enumeration.parray, &index, &second);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(second)), "1;on");
    // SafeArrayGetElement hands out its own copy of the text, which the caller has to free.
    SysFreeString(second);
    ASSERT_EQ(event_ids(), (std::vector<LONG>{kEventEnumeration}));
    EXPECT_EQ(event_target(owner->events()[0]), 2u);

    // A hook that answers S_OK but yields nothing fails the relation.
    owner->enumerationHook = [](IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, VARIANT*) { return S_OK; };
    // The hook leaves the out variant empty. Success alone is not enough for an enumeration, as
    // there would be no list to write.
    EXPECT_EQ(relations(1, u"relation(4,2)"), E_INVALIDARG);
}

TEST_F(RelationTest, HooksReceiveOwnerRelatedIdAndReasonAndTheirAnswerIsWritten)
{
    number(1, 3);
    number(2, 0);
    commit();
    owner->defaultHook = [](IkoFdtParameterHandler4*, DWORD o, DWORD r, DWORD why, VARIANT* out) {
        out->vt = VT_I4;
        // Puts the three arguments into separate decimal digits so that a swapped argument changes
        // the result: owner 1, related id 2 and reason 2 give 100 + 20 + 2 = 122.
        out->lVal = static_cast<LONG>(o * 100 + r * 10 + why);
        return S_OK;
    };
    EXPECT_EQ(relations(1, u"relation(6,2)", FALSE, kReasonFromDevice), S_OK);
    EXPECT_EQ(as_long(fields(2, PIF_DEFAULT).defaultValue), 122);
    owner->minimumHook = [](IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, VARIANT*) { return E_ACCESSDENIED; };
    EXPECT_EQ(relations(1, u"relation(8,2)"), E_ACCESSDENIED);
    // The hook's own code was returned and the minimum keeps its initial 0, so a failed hook
    // writes nothing.
    EXPECT_EQ(as_long(fields(2, PIF_MIN).minValue), 0);
}

TEST_F(RelationTest, ActionsWithoutTheParameterInterfaceRefuse)
{
    number(1, 3);
    number(2, 0);
    commit();
    // With the numeric unit kind 9 would skip the hook and never ask for the handler interface,
    // and the E_NOINTERFACE case below would not be reached.
    set_text_unit(2, u"V");
    owner->refuse(IID_IkoFdtParameterHandler4);
    // Kinds 2 to 8 need the handler interface before they can act. They report its absence as
    // E_POINTER, whereas the unit relation passes on the E_NOINTERFACE of the query.
    for (const char16_t* list : {u"relation(2,2)", u"relation(3,2)", u"relation(4,2)", u"relation(5,2)",
                                 u"relation(6,2)", u"relation(7,2)", u"relation(8,2)"})
        EXPECT_EQ(relations(1, list), E_POINTER) << platform::to_utf8(list);
    EXPECT_EQ(relations(1, u"relation(9,2)"), E_NOINTERFACE);  // a text unit asks for it too
    EXPECT_TRUE(log_with("hook").empty());
}

// The related parameter's aspects are read and written through the object's attribute interface.
TEST_F(RelationTest, AspectsGoThroughTheParameterInformationInterface)
{
    number(1, 3);
    number(2, 0);
    commit();
    set_text_unit(2, u"V");
    owner->refuse(IID_IkoFdtParameterInfo);
    EXPECT_EQ(relations(1, u"relation(6,2)"), E_NOINTERFACE);
    // The direct read through the owner still works while the interface is refused, which makes it
    // possible to check that the default was not written.
    EXPECT_EQ(as_long(fields(2, PIF_DEFAULT).defaultValue), 0);
    // A unit that cannot be read counts as one that is not text: no hook, only 9985.
    EXPECT_EQ(relations(1, u"relation(9,2)"), S_OK);
    EXPECT_TRUE(log_with("hook unit").empty());
    EXPECT_EQ(event_ids(), (std::vector<LONG>{kEventValue}));
    // Parameter 2 does have the text unit "V". It stays untouched because the unit could not be
    // read through the refused interface.
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(fields(2, PIF_UNIT).unit.bstrVal)), "V");
}

// ---------------------------------------------------------------------------------------------
// The HART channel
// ---------------------------------------------------------------------------------------------
TEST_F(RelationTest, InAChannelReadOnlineFailsNotificationsDoNothingAndUpdatesReadNothing)
{
    owner->set_channel(true);
    text(1, "bar", "update(2,3)");
    number(2, 0);
    commit();
    set_text_unit(2, u"V");
    // State 12 would permit an online read on a device DTM, so the failure below comes from the
    // channel and not from being offline.
    owner->state = 12;
    EXPECT_EQ(relations(1, u"relation(1,2)"), E_NOINTERFACE);
    EXPECT_TRUE(log_with("read-device").empty());
    EXPECT_EQ(relations(1, u"relation(10,2,11,2)"), S_OK);
    // Hooks run as on the device DTM; only the events stay away.
    EXPECT_EQ(relations(1, u"relation(9,2)"), S_OK);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(fields(2, PIF_UNIT).unit.bstrVal)), "bar");
    EXPECT_TRUE(owner->events().empty());
    EXPECT_TRUE(owner->frame_calls().empty());  // no data-change batch in a channel
    // The channel's device stub answers every read without reading.
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kUpdateList, kReasonApplied), S_OK);
    // Both ids of the update list reach the channel's device stub in order, although no
    // read-device entry is made for them.
    EXPECT_EQ(log_with("read-from-device"), (std::vector<std::string>{"read-from-device 2", "read-from-device 3"}));
}

// ---------------------------------------------------------------------------------------------
// Cycles
// ---------------------------------------------------------------------------------------------
// A device that answers at once: every value stored from it runs the parameter's update list
// again, and a list that names its own parameter would read without end.
TEST_F(RelationTest, AnUpdateListThatLeadsBackToItsParameterStopsAtTheNestingLimit)
{
    // The two parameters name each other: processing 1 reads 2, which processes 2, which reads 1,
    // and so on.
    number(1, 0, "update(2)");
    number(2, 0, "update(1)");
    commit();
    int reads = 0;
    owner->deviceRead = [&](ULONG id) {
        if (++reads > 1000)
            return E_UNEXPECTED;  // without the limit the test ends here instead of overflowing the stack
        // This call is what nests the evaluations: it runs inside the read that the outer
        // evaluation is waiting for, so each read adds one level.
        return owner->ProcessParameterExpressions(id, kUpdateList | kRelationList, kReasonFromDevice);
    };
    EXPECT_EQ(owner->ProcessParameterExpressions(1, kUpdateList, kReasonApplied), S_OK);
    // The first call is level 1 and reads once, and each deeper level also reads once, so the
    // count of reads equals the number of levels allowed. The next level is turned away before it
    // reads, yet the outermost answer is still S_OK.
    EXPECT_EQ(reads, static_cast<int>(kMaxNestingDepth));
    // Only the level that hits the limit writes a trace. The levels above it return normally and
    // add none.
    ASSERT_EQ(owner->traces().size(), 1u);
    EXPECT_NE(owner->traces()[0].find("nested deeper than 16"), std::string::npos);
    // The limit is a depth, not a count: the next evaluation starts from the top again.
    reads = 0;
    EXPECT_EQ(owner->ProcessParameterExpressions(2, kUpdateList, kReasonApplied), S_OK);
    // The same full count again shows that the depth went back to zero while the first chain
    // unwound. A leftover level would leave fewer reads here.
    EXPECT_EQ(reads, static_cast<int>(kMaxNestingDepth));
}

}  // namespace
